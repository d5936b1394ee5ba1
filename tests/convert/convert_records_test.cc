#include "convert/convert_records.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/damaged_returns.h"
#include "tests/support/harness.h"
#include "tests/support/return_builder.h"

namespace convert {
namespace {

using testing_support::Bytes;
using testing_support::Form;
using testing_support::Harness;
using testing_support::ReturnBuilder;

// One record of a converted file, read back.
struct Out {
  Bytes bytes;
  char kind() const { return static_cast<char>(bytes[2]); }
  FormDescriptor form() const { return decode_descriptor(bytes.data() + 3); }
  int line() const { return read_u16(bytes.data() + 3); }
  int value_kind() const { return bytes[5]; }
  int link() const { return bytes[6]; }
  std::int32_t amount() const { return read_i32(bytes.data() + 7); }
  std::size_t length() const { return bytes.size(); }
};

std::vector<Out> convert_records_of(const ReturnBuilder& input, char option,
                                    ExitCode* result = nullptr) {
  Harness h;
  const Bytes output = h.convert(input.bytes(), option, result);
  std::vector<Out> records;
  for (Bytes& r :
       testing_support::split_records(testing_support::records_after_summary(output, true))) {
    records.push_back(Out{std::move(r)});
  }
  return records;
}

// Form 1040 with nothing below it.
Form form_1040() {
  return Form{.type = 1, .instance = 1, .next_same_type = 0};
}

TEST(ConvertRecords, OptionOneCarriesOnlyTheLevelOneLinesOfForm1040) {
  ReturnBuilder b;
  b.standard_start()
      .form(Form{.type = 1, .next_same_type = 0, .first_child = 1})
      .text(0, "JOHN")  // level 1
      .amount(20, 5)    // level 0, no link
      .amount(114, 6)   // level 2
      .amount(61, 7)    // level 1: 1989 line 63
      .amount(94, 8)    // not carried
      .form(Form{.type = 3,
                 .parent_type = 1,
                 .parent_instance = 1,
                 .parent_line = 20,
                 .next_same_type = 1})
      .text(0, "SCHEDULE");
  const std::vector<Out> one = convert_records_of(b, '1');
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(one[0].kind(), 'F');
  EXPECT_EQ(one[0].form().first_child, -1);  // the child is gone
  EXPECT_EQ(one[1].line(), 0);
  EXPECT_EQ(one[2].line(), 63);
  EXPECT_EQ(one[2].amount(), 7);

  const std::vector<Out> two = convert_records_of(b, '2');
  ASSERT_EQ(two.size(), 6u);
  EXPECT_EQ(two[3].line(), 63);
  EXPECT_EQ(two[2].line(), 122);
  EXPECT_EQ(two[4].form().form_type, 3);
  EXPECT_EQ(two[4].form().parent_line, 22);
}

TEST(ConvertRecords, Type22CarriesLine14IntoLine17AndStartsAfreshForEachForm) {
  ReturnBuilder b;
  b.standard_start()
      .form(Form{.type = 1, .next_same_type = 0, .first_child = 1})
      .form(Form{.type = 22,
                 .instance = 1,
                 .parent_type = 1,
                 .parent_instance = 1,
                 .parent_line = 56,
                 .next_same_type = 2,
                 .next_sibling = 2})
      .amount(14, 100)
      .amount(17, 50)
      .form(Form{.type = 22,
                 .instance = 2,
                 .parent_type = 1,
                 .parent_instance = 1,
                 .parent_line = 56,
                 .next_same_type = 2,
                 .prev_sibling = 1})
      .amount(17, 30)
      .amount(14, 1000);
  const std::vector<Out> out = convert_records_of(b, '2');
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[2].line(), 17);
  EXPECT_EQ(out[2].amount(), 150);
  // A line 17 before any line 14 keeps its own amount.
  EXPECT_EQ(out[4].line(), 17);
  EXPECT_EQ(out[4].amount(), 30);
}

TEST(ConvertRecords, TypeSpecificCutsShortenTheRecordAndEndItWithNul) {
  const struct {
    std::uint8_t type;
    std::uint16_t line;
    std::size_t length;
    int new_line;
    std::size_t new_length;
  } cases[] = {{6, 0, 40, 1, 25},
               {22, 0, 20, 0, 15},
               {26, 78, 20, 9, 15},
               {26, 82, 12, 14, 7},
               {26, 86, 30, 19, 25}};
  for (const auto& c : cases) {
    ReturnBuilder b;
    b.standard_start()
        .form(Form{.type = 1, .next_same_type = 0, .first_child = 1})
        .form(Form{.type = c.type,
                   .parent_type = 1,
                   .parent_instance = 1,
                   .parent_line = 20,
                   .next_same_type = 1})
        .line(c.line, 1, 0, Bytes(c.length - 7, 'x'));
    const std::vector<Out> out = convert_records_of(b, '2');
    ASSERT_EQ(out.size(), 3u) << int(c.type) << "/" << c.line;
    EXPECT_EQ(out[2].line(), c.new_line) << int(c.type) << "/" << c.line;
    ASSERT_EQ(out[2].length(), c.new_length) << int(c.type) << "/" << c.line;
    EXPECT_EQ(read_u16(out[2].bytes.data()), c.new_length);
    if (c.new_length > 7) {
      EXPECT_EQ(out[2].bytes[c.new_length - 1], 0);
    }
  }
}

TEST(ConvertRecords, LevelZeroLinesNeedTheirSupportingForm) {
  const struct {
    const char* name;
    bool child;         // a form of type 8 supports 1989 line 74
    std::uint8_t link;  // the 1988 line's link
    std::uint8_t value_kind;
    bool written;
    std::int32_t amount;
  } cases[] = {
      {"no link", true, 0, 5, false, 0},
      {"link but no supporting form", false, 5, 5, false, 0},
      {"amount kind 5 is blanked", true, 2, 5, true, 0},
      {"amount kind 133 is blanked", true, 2, 133, true, 0},
      {"kind 4 keeps its value", true, 2, 4, true, 1875},
  };
  for (const auto& c : cases) {
    ReturnBuilder b;
    b.standard_start()
        .form(Form{.type = 1, .next_same_type = 0, .first_child = std::int16_t(c.child ? 1 : -1)})
        .text(0, "NAME")
        .amount(68, 1875, c.link, c.value_kind);
    if (c.child) {
      b.form(Form{.type = 8,
                  .parent_type = 1,
                  .parent_instance = 1,
                  .parent_line = 68,
                  .next_same_type = 1});
    }
    const std::vector<Out> out = convert_records_of(b, '2');
    const bool found = out.size() > 2 && out[2].kind() == 'D';
    EXPECT_EQ(found, c.written) << c.name;
    if (found) {
      EXPECT_EQ(out[2].line(), 74) << c.name;
      EXPECT_EQ(out[2].link(), 1) << c.name;
      EXPECT_EQ(out[2].value_kind(), c.value_kind) << c.name;
      EXPECT_EQ(out[2].amount(), c.amount) << c.name;
    }
    // Option 1 never carries a level-0 line, nor the form of type 8.
    EXPECT_EQ(convert_records_of(b, '1').size(), 2u) << c.name;
  }
}

TEST(ConvertRecords, LinksLoseTheirTopBitAndNameTheSupportingFormOrNone) {
  ReturnBuilder b;
  b.standard_start()
      .form(Form{.type = 1, .next_same_type = 0, .first_child = 1})
      .amount(1, 1, 0x85)   // level 1, no supporting form: link 0
      .amount(21, 2, 0x80)  // top bit only: the low bits are 0, no lookup
      .amount(24, 3, 0x81)  // level 1 on 1989 line 26, supported by form 1
      .form(Form{.type = 3,
                 .parent_type = 1,
                 .parent_instance = 1,
                 .parent_line = 24,
                 .next_same_type = 1});
  const std::vector<Out> out = convert_records_of(b, '2');
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[1].link(), 0);
  EXPECT_EQ(out[2].link(), 0);
  EXPECT_EQ(out[3].line(), 26);
  EXPECT_EQ(out[3].link(), 1);
}

TEST(ConvertRecords, ASupportingFormAtIndexZeroCannotBeNamed) {
  // The first form of the file supports a line of the second.
  ReturnBuilder b;
  b.standard_start()
      .form(Form{.type = 3,
                 .instance = 1,
                 .parent_type = 1,
                 .parent_instance = 1,
                 .parent_line = 20,
                 .next_same_type = 0})
      .form(Form{.type = 1, .instance = 1, .next_same_type = 1})
      .amount(20, 9, 1);
  const std::vector<Out> out = convert_records_of(b, '2');
  ASSERT_EQ(out.size(), 2u);  // line 20 is level 0 and its link becomes 0
}

TEST(ConvertRecords, RecordsOutsideFormsAndOfOtherKinds) {
  ReturnBuilder b;
  b.standard_start()
      .amount(0, 1)  // before the first form: dropped
      .form(form_1040())
      .record('Q', 10)  // another kind: skipped, the lines after it still belong
      .amount(1, 2);
  const std::vector<Out> out = convert_records_of(b, '1');
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].kind(), 'F');
  EXPECT_EQ(out[1].line(), 1);
  EXPECT_EQ(out[1].amount(), 2);
}

TEST(ConvertRecords, ALineWithoutARowIsDropped) {
  ReturnBuilder b;
  b.standard_start().form(form_1040()).amount(170, 1).amount(1000, 2).amount(1, 3);
  const std::vector<Out> out = convert_records_of(b, '2');
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].line(), 1);
}

TEST(ConvertRecords, AShortLevelZeroAmountHasItsBytesBlanked) {
  ReturnBuilder b;
  b.standard_start()
      .form(Form{.type = 1, .next_same_type = 0, .first_child = 1})
      .line(68, 5, 1, Bytes{7, 7})
      .form(Form{.type = 8,
                 .parent_type = 1,
                 .parent_instance = 1,
                 .parent_line = 68,
                 .next_same_type = 1});
  const std::vector<Out> out = convert_records_of(b, '2');
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].bytes, (Bytes{9, 0, 'D', 74, 0, 5, 1, 0, 0}));
}

// The two type-18 forms of Form 1040's lines 80 and 78, each with its own
// supporting form of type 19, and lines that link to them.
ReturnBuilder two_type_18_forms() {
  ReturnBuilder b;
  b.standard_start()
      .form(Form{.type = 1, .next_same_type = 0, .first_child = 1})
      .amount(80, 900, 1)
      .amount(78, 640, 3)
      .form(Form{.type = 18,
                 .instance = 1,
                 .parent_type = 1,
                 .parent_instance = 1,
                 .parent_line = 80,
                 .next_same_type = 3,
                 .first_child = 2,
                 .next_sibling = 3})
      .amount(13, 900, 2)
      .form(Form{.type = 19,
                 .instance = 1,
                 .parent_type = 18,
                 .parent_instance = 1,
                 .parent_line = 13,
                 .next_same_type = 4})
      .amount(7, 900)
      .form(Form{.type = 18,
                 .instance = 2,
                 .parent_type = 1,
                 .parent_instance = 1,
                 .parent_line = 78,
                 .next_same_type = 3,
                 .first_child = 4,
                 .prev_sibling = 1})
      .amount(13, 640, 4)
      .form(Form{.type = 19,
                 .instance = 2,
                 .parent_type = 18,
                 .parent_instance = 2,
                 .parent_line = 13,
                 .next_same_type = 4})
      .amount(7, 640);
  return b;
}

TEST(ConvertRecords, EachSupportingFormStaysWithItsOwnFormAfterTheChangeTo21) {
  const std::vector<Out> out = convert_records_of(two_type_18_forms(), '2');
  std::vector<FormDescriptor> forms;
  std::vector<Out> lines;
  for (const Out& r : out)
    (r.kind() == 'F' ? (void)forms.push_back(r.form()) : (void)lines.push_back(r));
  ASSERT_EQ(forms.size(), 5u);
  EXPECT_EQ(forms[1].form_type, 21);
  EXPECT_EQ(forms[1].instance, 1);
  EXPECT_EQ(forms[3].form_type, 18);
  EXPECT_EQ(forms[3].instance, 1);
  // Each type-19 form names its own parent.
  EXPECT_EQ(forms[2].parent_type, 21);
  EXPECT_EQ(forms[2].parent_instance, 1);
  EXPECT_EQ(forms[4].parent_type, 18);
  EXPECT_EQ(forms[4].parent_instance, 1);
  // Chains: the 18 and the 21 each stand alone.
  EXPECT_EQ(forms[1].next_same_type, 1);
  EXPECT_EQ(forms[3].next_same_type, 3);
  EXPECT_EQ(forms[2].next_same_type, 4);
  // Each line links to its own supporting form.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].line(), 86);
  EXPECT_EQ(lines[0].link(), 1);
  EXPECT_EQ(lines[1].line(), 84);
  EXPECT_EQ(lines[1].link(), 3);
  EXPECT_EQ(lines[2].line(), 3);  // line 13 of the type-21 form
  EXPECT_EQ(lines[2].link(), 2);
  EXPECT_EQ(lines[4].line(), 3);  // line 13 of the type-18 form
  EXPECT_EQ(lines[4].link(), 4);
}

TEST(ConvertRecords, FormRecordsWithTheSameKeysAreEachWrittenOnce) {
  ReturnBuilder b;
  b.standard_start()
      .form(Form{.type = 1, .next_same_type = 0, .first_child = 1})
      .form(Form{.type = 3,
                 .instance = 1,
                 .parent_type = 1,
                 .parent_instance = 1,
                 .parent_line = 20,
                 .next_same_type = 2,
                 .next_sibling = 2,
                 .filler = 0x11})
      .amount(0, 111)
      .form(Form{.type = 3,
                 .instance = 1,
                 .parent_type = 1,
                 .parent_instance = 1,
                 .parent_line = 20,
                 .next_same_type = 2,
                 .prev_sibling = 1,
                 .filler = 0x22})
      .amount(0, 222);
  const std::vector<Out> out = convert_records_of(b, '2');
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[1].form().carried_6[0], 0x11);
  EXPECT_EQ(out[2].amount(), 111);
  EXPECT_EQ(out[3].form().carried_6[0], 0x22);
  EXPECT_EQ(out[4].amount(), 222);
}

TEST(ConvertRecords, CarriedBytesOfAFormGoAcrossUnchanged) {
  ReturnBuilder b;
  b.standard_start();
  FormDescriptor d = Form{.type = 1, .next_same_type = 0}.descriptor();
  for (std::size_t i = 0; i < 4; ++i) d.carried_6[i] = static_cast<std::uint8_t>(0xA0 + i);
  for (std::size_t i = 0; i < 22; ++i) d.carried_12[i] = static_cast<std::uint8_t>(0xB0 + i);
  for (std::size_t i = 0; i < 4; ++i) d.carried_40[i] = static_cast<std::uint8_t>(0xC0 + i);
  Bytes record = testing_support::form_record(d);
  // A form record longer than 47 bytes: the rest is not carried.
  record[0] = 50;
  record.insert(record.end(), {1, 2, 3});
  b.raw(record);
  const std::vector<Out> out = convert_records_of(b, '1');
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, testing_support::form_record(d));
}

// --- Damaged files -------------------------------------------------------

TEST(ConvertRecords, DamagedReturnsAreRefusedAndTheEarlierFileIsKept) {
  for (auto& [name, builder] : testing_support::damaged_returns()) {
    Harness h;
    h.host.add_file("C:\\MYTAX.R88", builder.bytes());
    h.host.add_file("C:\\MYTAX.R89", {4, 2});
    h.options.option_level = '2';
    EXPECT_EQ(h.run(), ExitCode::cannot_read_1988) << name;
    EXPECT_EQ(h.host.row(1), " 1988 tax return is damaged:") << name;
    EXPECT_EQ(h.host.row(2), " C:\\MYTAX.R88") << name;
    EXPECT_EQ(h.host.file("C:\\MYTAX.R89")->bytes, (Bytes{4, 2})) << name;
  }
}

TEST(ConvertRecords, ARecordCutShortByTheEndOfTheFileEndsTheRecords) {
  ReturnBuilder b;
  b.standard_start().form(form_1040()).amount(0, 1).raw({20, 0, 'D', 1, 0});
  ExitCode result = ExitCode::usage;
  const std::vector<Out> out = convert_records_of(b, '1', &result);
  EXPECT_EQ(result, ExitCode::converted);
  EXPECT_EQ(out.size(), 2u);
  ReturnBuilder stray;
  stray.standard_start().form(form_1040()).raw({9});
  EXPECT_EQ(convert_records_of(stray, '1', &result).size(), 1u);
  EXPECT_EQ(result, ExitCode::converted);
}

// --- Generated form trees ------------------------------------------------

struct GeneratedForm {
  Form form;
  int parent = -1;
  std::vector<int> children;
};

// A well-formed return: a Form 1040 at the root and a random tree below it,
// with keys and links that agree, and some type-18 forms on line 80.
ReturnBuilder generate_return(std::mt19937& random, std::vector<GeneratedForm>& forms) {
  static constexpr std::uint8_t kTypes[] = {2,  3,  4,  5,  6,  7,  8,  13, 17,
                                            18, 18, 18, 19, 21, 22, 26, 9,  40};
  const int count = 1 + static_cast<int>(random() % 30);
  forms.assign(static_cast<std::size_t>(count), GeneratedForm{});
  std::map<int, int> instances;
  forms[0].form = Form{.type = 1, .instance = 1};
  instances[1] = 1;
  for (int i = 1; i < count; ++i) {
    const int parent = static_cast<int>(random() % static_cast<unsigned>(i));
    std::uint8_t type = kTypes[random() % std::size(kTypes)];
    GeneratedForm& g = forms[static_cast<std::size_t>(i)];
    g.parent = parent;
    g.form.type = type;
    g.form.instance = static_cast<std::uint8_t>(++instances[type]);
    g.form.parent_type = forms[static_cast<std::size_t>(parent)].form.type;
    g.form.parent_instance = forms[static_cast<std::size_t>(parent)].form.instance;
    const std::uint8_t lines[] = {0, 2, 20, 22, 40, 68, 78, 80, 80, 94, 167, 8, 13, 17};
    g.form.parent_line = lines[random() % std::size(lines)];
    g.form.parent_line2 = lines[random() % std::size(lines)];
    forms[static_cast<std::size_t>(parent)].children.push_back(i);
  }
  for (int i = 0; i < count; ++i) {
    GeneratedForm& g = forms[static_cast<std::size_t>(i)];
    g.form.next_same_type = static_cast<std::int16_t>(i);
    for (int j = i + 1; j < count; ++j) {
      if (forms[static_cast<std::size_t>(j)].form.type == g.form.type) {
        g.form.next_same_type = static_cast<std::int16_t>(j);
        break;
      }
    }
    g.form.first_child =
        g.children.empty() ? std::int16_t{-1} : static_cast<std::int16_t>(g.children[0]);
    for (std::size_t c = 0; c < g.children.size(); ++c) {
      Form& child = forms[static_cast<std::size_t>(g.children[c])].form;
      child.prev_sibling = c == 0 ? std::int16_t{-1} : static_cast<std::int16_t>(g.children[c - 1]);
      child.next_sibling = c + 1 == g.children.size()
                               ? std::int16_t{-1}
                               : static_cast<std::int16_t>(g.children[c + 1]);
    }
  }
  ReturnBuilder b;
  b.standard_start();
  for (int i = 0; i < count; ++i) {
    b.form(forms[static_cast<std::size_t>(i)].form);
    const int lines = static_cast<int>(random() % 4);
    for (int l = 0; l < lines; ++l) {
      // Long enough for the cut of any form type.
      Bytes value(20, static_cast<std::uint8_t>(random() % 256));
      b.line(static_cast<std::uint16_t>(random() % 30), 5, static_cast<std::uint8_t>(random() % 3),
             value);
    }
  }
  return b;
}

TEST(ConvertRecords, GeneratedTreesKeepExactlyTheFormsThatCarryAndLinkOnlyWrittenForms) {
  std::mt19937 random(1989);
  for (int round = 0; round < 400; ++round) {
    std::vector<GeneratedForm> forms;
    const ReturnBuilder input = generate_return(random, forms);
    for (char option : {'1', '2'}) {
      // Which forms should stay: their own type and parent line carry, and
      // so does every form above them.
      // A form whose parent became type 21 has its parent line read
      // through type 21.
      std::vector<bool> stays(forms.size());
      std::vector<std::uint8_t> type_now(forms.size());
      for (std::size_t i = 0; i < forms.size(); ++i) {
        const Form& f = forms[i].form;
        std::uint8_t type = f.type;
        std::uint8_t line = f.parent_line;
        if (forms[i].parent >= 0) {
          line = parent_line_1989(type_now[static_cast<std::size_t>(forms[i].parent)], line);
        }
        if (type == 18 && parent_line_1989(f.parent_type, f.parent_line) == 86) type = 21;
        type_now[i] = type;
        const char level = form_level(type);
        bool own = level != '0' && level <= option && line != 255;
        stays[i] = own && (forms[i].parent < 0 || stays[static_cast<std::size_t>(forms[i].parent)]);
      }
      ExitCode result = ExitCode::usage;
      const std::vector<Out> out = convert_records_of(input, option, &result);
      ASSERT_EQ(result, ExitCode::converted);
      std::vector<FormDescriptor> written;
      std::vector<int> line_links;
      for (const Out& r : out) {
        if (r.kind() == 'F') written.push_back(r.form());
        if (r.kind() == 'D') line_links.push_back(r.link());
      }
      const auto expected = static_cast<std::size_t>(std::count(stays.begin(), stays.end(), true));
      ASSERT_EQ(written.size(), expected) << "round " << round << " option " << option;
      // The forms written are those that stay, in file order, each once.
      std::size_t w = 0;
      for (std::size_t i = 0; i < forms.size(); ++i) {
        if (!stays[i]) continue;
        ASSERT_EQ(written[w].carried_6, forms[i].form.descriptor().carried_6);
        ++w;
      }
      const auto n = static_cast<int>(written.size());
      for (int i = 0; i < n; ++i) {
        const FormDescriptor& f = written[static_cast<std::size_t>(i)];
        ASSERT_TRUE(f.next_same_type >= 0 && f.next_same_type < n) << round;
        ASSERT_EQ(written[static_cast<std::size_t>(f.next_same_type)].form_type, f.form_type)
            << round;
        for (int link : {f.first_child, f.prev_sibling, f.next_sibling}) {
          ASSERT_TRUE(link == -1 || (link >= 0 && link < n)) << round;
        }
        if (i == 0) continue;
        // Every written form's parent keys name a written form.
        int parents = 0;
        for (const FormDescriptor& p : written) {
          parents += p.form_type == f.parent_type && p.instance == f.parent_instance;
        }
        ASSERT_GE(parents, 1) << "round " << round << " form " << i;
      }
      for (int link : line_links) ASSERT_TRUE(link >= 0 && link < n) << round;
    }
  }
}

}  // namespace
}  // namespace convert
