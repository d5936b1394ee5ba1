#include "convert/convert_records.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/damaged_returns.h"
#include "tests/support/form_tree.h"
#include "tests/support/harness.h"
#include "tests/support/return_text_fixture.h"
#include "tools/retfile/return_text.h"

namespace convert {
namespace {

using testing_support::Bytes;
using testing_support::converted_records;
using testing_support::Harness;
using testing_support::records_1989;
using testing_support::TreeForm;

// One record of a converted file, read back.
struct Out {
  Bytes bytes;
  char kind() const { return static_cast<char>(bytes[2]); }
  FormDescriptor form() const { return decode_descriptor(bytes.data() + 3); }
  int link() const { return bytes[6]; }
};

std::vector<Out> convert_records_of(const std::string& input, char option,
                                    ExitCode* result = nullptr) {
  Harness h;
  const Bytes output = h.convert(testing_support::return_of_records(input), option, result);
  std::vector<Out> records;
  for (const retfile::Item& item : retfile::split_file(output, retfile::Year::y1989)) {
    if (item.type != retfile::Item::Type::form && item.type != retfile::Item::Type::line) continue;
    const auto at = output.begin() + static_cast<std::ptrdiff_t>(item.offset);
    records.push_back(Out{Bytes(at, at + static_cast<std::ptrdiff_t>(item.size))});
  }
  return records;
}

TEST(ConvertRecords, OptionOneCarriesOnlyTheLevelOneLinesOfForm1040) {
  const std::string input = R"(
    autolink
    form form_type=1
      line line_number=0 text="JOHN"   # level 1
      line line_number=20 amount=5     # level 0, no link
      line line_number=114 amount=6    # level 2
      line line_number=61 amount=7     # level 1: 1989 line 63
      line line_number=94 amount=8     # not carried
    form form_type=3 parent_type=1 parent_instance=1 parent_line=20
      line line_number=0 text="SCHEDULE"
  )";
  // The schedule is gone, and Form 1040 names no child.
  EXPECT_EQ(converted_records(input, '1'), records_1989(R"(
    form form_type=1 first_child=-1
      line line_number=0 text="JOHN"
      line line_number=63 amount=7
  )"));
  EXPECT_EQ(converted_records(input, '2'), records_1989(R"(
    form form_type=1 first_child=1
      line line_number=0 text="JOHN"
      line line_number=122 amount=6
      line line_number=63 amount=7
    form form_type=3 parent_type=1 parent_instance=1 parent_line=22
      line line_number=0 text="SCHEDULE"
  )"));
}

TEST(ConvertRecords, Type22CarriesLine14IntoLine17AndStartsAfreshForEachForm) {
  // Line 14 has no 1989 line of its own; line 17 receives it.
  const std::string input = R"(
    autolink
    form form_type=1
    form form_type=22 instance=1 parent_type=1 parent_instance=1 parent_line=56
      line line_number=14 amount=100
      line line_number=17 amount=50
    form form_type=22 instance=2 parent_type=1 parent_instance=1 parent_line=56
      line line_number=17 amount=30      # before any line 14: keeps its own amount
      line line_number=14 amount=1000
    form form_type=22 instance=3 parent_type=1 parent_instance=1 parent_line=56
      line line_number=14 amount=2147483647
      line line_number=17 amount=1       # the sum wraps as a 32-bit amount
  )";
  EXPECT_EQ(converted_records(input, '2'), records_1989(R"(
    autolink
    form form_type=1
    form form_type=22 instance=1 parent_type=1 parent_instance=1 parent_line=58
      line line_number=17 amount=150
    form form_type=22 instance=2 parent_type=1 parent_instance=1 parent_line=58
      line line_number=17 amount=30
    form form_type=22 instance=3 parent_type=1 parent_instance=1 parent_line=58
      line line_number=17 amount=-2147483648
  )"));
}

TEST(ConvertRecords, TypeSpecificCutsShortenTheRecordAndEndItWithNul) {
  // Each cut line holds a text and a link to a form of type 8 that supports
  // it: lines 5 and 10 of type 6 are level 0 and carried only so. Beside
  // every cut line, a line of the same form that keeps its whole text.
  const struct {
    int type;
    int line;
    const char* text;  // its NUL makes the record 8 bytes longer
    int new_line;
    const char* text_after;  // nullptr: the cut leaves no value
  } cases[] = {
      {6, 0, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 1, "ABCDEFGHIJKLMNOPQ"},
      {6, 1, "EIGHTEEN CHARACTERS PLUS MORE", 4, "EIGHTEEN CHARACTERS PLUS MORE"},
      {6, 4, "EIGHTEEN CHARACTERS PLUS MORE", 7, "EIGHTEEN CHARACTERS PLUS MORE"},
      {6, 5, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 10, "ABCDEFGHIJKLMNOPQ"},
      {6, 6, "EIGHTEEN CHARACTERS PLUS MORE", 13, "EIGHTEEN CHARACTERS PLUS MORE"},
      {6, 9, "EIGHTEEN CHARACTERS PLUS MORE", 16, "EIGHTEEN CHARACTERS PLUS MORE"},
      {6, 10, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 19, "ABCDEFGHIJKLMNOPQ"},
      {6, 11, "EIGHTEEN CHARACTERS PLUS MORE", 22, "EIGHTEEN CHARACTERS PLUS MORE"},
      {22, 0, "ABCDEFGHIJKL", 0, "ABCDEFG"},
      {22, 1, "ABCDEFGHIJKL", 1, "ABCDEFGHIJKL"},
      {26, 77, "ABCDEFGHIJKL", 8, "ABCDEFGHIJKL"},
      {26, 78, "ABCDEFGHIJKL", 9, "ABCDEFG"},
      {26, 79, "ABCDEFGHIJKL", 10, "ABCDEFGHIJKL"},
      {26, 81, "ABCD", 12, "ABCD"},
      {26, 82, "ABCD", 14, nullptr},
      {26, 83, "ABCD", 15, "ABCD"},
      {26, 85, "ABCDEFGHIJKLMNOPQRSTUV", 17, "ABCDEFGHIJKLMNOPQRSTUV"},
      {26, 86, "ABCDEFGHIJKLMNOPQRSTUV", 19, "ABCDEFGHIJKLMNOPQ"},
      {26, 87, "ABCDEFGHIJKLMNOPQRSTUV", 20, "ABCDEFGHIJKLMNOPQRSTUV"},
  };
  for (const auto& c : cases) {
    // Form 1040, the form of the case on its line `form_line`, the cut line,
    // and the form of type 8 on the cut line (as both its parent lines).
    const auto text = [&](int form_line, int line, const std::string& value, int link) {
      const std::string type = std::to_string(c.type);
      const std::string on = std::to_string(line);
      return "autolink\nform form_type=1\nform form_type=" + type +
             " parent_type=1 parent_instance=1 parent_line=" + std::to_string(form_line) +
             "\n  line line_number=" + on + " link=" + std::to_string(link) + " " + value +
             "\nform form_type=8 parent_type=" + type + " parent_instance=1 parent_line=" + on +
             " parent_line2=" + on + "\n";
    };
    const std::string before = "text=\"" + std::string(c.text) + "\"";
    const std::string after =
        c.text_after == nullptr ? "value_kind=1" : "text=\"" + std::string(c.text_after) + "\"";
    EXPECT_EQ(converted_records(text(20, c.line, before, 1), '2'),
              records_1989(text(22, c.new_line, after, 2)))
        << c.type << "/" << c.line;
  }
}

TEST(ConvertRecords, LevelZeroLinesNeedTheirSupportingForm) {
  // Line 68 of Form 1040 is level 0 and becomes 1989 line 74.
  const struct {
    const char* name;
    bool supported;  // a form of type 8 supports line 68
    const char* line;
    const char* line_after;  // nullptr: dropped
  } cases[] = {
      {"no link", true, "line line_number=68 amount=1875", nullptr},
      {"link but no supporting form", false, "line line_number=68 link=5 amount=1875", nullptr},
      {"amount kind 5 is blanked", true, "line line_number=68 link=2 amount=1875",
       "line line_number=74 link=1 amount=0"},
      {"amount kind 133 is blanked", true, "line line_number=68 value_kind=133 link=2 amount=1875",
       "line line_number=74 value_kind=133 link=1 amount=0"},
      {"kind 4 keeps its value", true, "line line_number=68 value_kind=4 link=2 amount=1875",
       "line line_number=74 value_kind=4 link=1 amount=1875"},
      // Only the low seven bits of the kind tell an amount: 132 is kind 4.
      {"kind 132 keeps its value", true, "line line_number=68 value_kind=132 link=2 amount=1875",
       "line line_number=74 value_kind=132 link=1 amount=1875"},
  };
  for (const auto& c : cases) {
    const std::string form_1040 = "autolink\nform form_type=1\nline line_number=0 text=\"NAME\"\n";
    const std::string supporting = "form form_type=8 parent_type=1 parent_instance=1 parent_line=";
    const std::string input =
        form_1040 + c.line + "\n" + (c.supported ? supporting + "68\n" : std::string());
    EXPECT_EQ(converted_records(input, '2'),
              records_1989(form_1040 + (c.line_after ? c.line_after + std::string("\n") : "") +
                           (c.supported ? supporting + "74\n" : std::string())))
        << c.name;
    // Option 1 never carries a level-0 line, nor the form of type 8.
    EXPECT_EQ(converted_records(input, '1'), records_1989(form_1040)) << c.name;
  }
}

TEST(ConvertRecords, LinksLoseTheirTopBitAndNameTheSupportingFormOrNone) {
  // Only the low seven bits of a 1988 link say whether it links at all.
  const std::string input = R"(
    autolink
    form form_type=1
      line line_number=1 link=0x85 amount=1    # level 1, no supporting form
      line line_number=21 link=0x80 amount=2   # level 1, top bit only
      line line_number=24 link=0x81 amount=3   # supported by the form of type 3
      line line_number=68 link=0x80 amount=4   # level 0, supported, but no link
    form form_type=3 parent_type=1 parent_instance=1 parent_line=24
    form form_type=8 parent_type=1 parent_instance=1 parent_line=68
  )";
  EXPECT_EQ(converted_records(input, '2'), records_1989(R"(
    autolink
    form form_type=1
      line line_number=1 link=0 amount=1
      line line_number=23 link=0 amount=2
      line line_number=26 link=1 amount=3
    form form_type=3 parent_type=1 parent_instance=1 parent_line=26
    form form_type=8 parent_type=1 parent_instance=1 parent_line=74
  )"));
}

TEST(ConvertRecords, ASupportingFormAtIndexZeroCannotBeNamed) {
  // Line 20 is level 0: its link becomes 0, and it is dropped.
  const std::string input = R"(
    form form_type=3 parent_type=1 parent_instance=1 parent_line=20
    form form_type=1
      line line_number=20 link=1 amount=9
  )";
  EXPECT_EQ(converted_records(input, '2'), records_1989(R"(
    form form_type=3 parent_type=1 parent_instance=1 parent_line=22
    form form_type=1
  )"));
}

TEST(ConvertRecords, RecordsOutsideFormsAndOfOtherKinds) {
  const std::string input = R"(
    line line_number=0 amount=1                  # before the first form
    form form_type=1
      record kind=Q body=00000000000000000000    # the lines after it still belong
      line line_number=1 amount=2
  )";
  EXPECT_EQ(converted_records(input, '1'), records_1989(R"(
    form form_type=1
      line line_number=1 amount=2
  )"));
}

TEST(ConvertRecords, ALineWithoutARowIsDropped) {
  const std::string input = R"(
    form form_type=1
      line line_number=170 amount=1
      line line_number=1000 amount=2
      line line_number=1 amount=3
  )";
  EXPECT_EQ(converted_records(input, '2'), records_1989(R"(
    form form_type=1
      line line_number=1 amount=3
  )"));
}

TEST(ConvertRecords, AShortLevelZeroAmountHasItsBytesBlanked) {
  const std::string input = R"(
    autolink
    form form_type=1
      line line_number=68 value_kind=5 link=1 value=0707
    form form_type=8 parent_type=1 parent_instance=1 parent_line=68
  )";
  EXPECT_EQ(converted_records(input, '2'), records_1989(R"(
    autolink
    form form_type=1
      line line_number=74 value_kind=5 link=1 value=0000
    form form_type=8 parent_type=1 parent_instance=1 parent_line=74
  )"));
}

TEST(ConvertRecords, EachSupportingFormStaysWithItsOwnFormAfterTheChangeTo21) {
  // The forms of type 18 on Form 1040's lines 80 and 78, each with its own
  // supporting form of type 19, and lines that link to them.
  const std::string input = R"(
    autolink
    form form_type=1
      line line_number=80 amount=900 link=1
      line line_number=78 amount=640 link=3
    form form_type=18 instance=1 parent_type=1 parent_instance=1 parent_line=80
      line line_number=13 amount=900 link=2
    form form_type=19 instance=1 parent_type=18 parent_instance=1 parent_line=13
      line line_number=7 amount=900
    form form_type=18 instance=2 parent_type=1 parent_instance=1 parent_line=78
      line line_number=13 amount=640 link=4
    form form_type=19 instance=2 parent_type=18 parent_instance=2 parent_line=13
      line line_number=7 amount=640
  )";
  // The 18 and the 21 stand alone in their chains; each form of
  // type 19 names its own parent, and each line its own form.
  EXPECT_EQ(converted_records(input, '2'), records_1989(R"(
    autolink
    form form_type=1
      line line_number=86 amount=0 link=1     # level 0: the amounts are blanked
      line line_number=84 amount=0 link=3
    form form_type=21 instance=1 parent_type=1 parent_instance=1 parent_line=86 next_same_type=1
      line line_number=3 amount=900 link=2
    form form_type=19 instance=1 parent_type=21 parent_instance=1 parent_line=3 next_same_type=4
      line line_number=7 amount=900
    form form_type=18 instance=1 parent_type=1 parent_instance=1 parent_line=84 next_same_type=3
      line line_number=3 amount=640 link=4
    form form_type=19 instance=2 parent_type=18 parent_instance=1 parent_line=3 next_same_type=4
      line line_number=7 amount=640
  )"));
}

TEST(ConvertRecords, FormRecordsWithTheSameKeysAreEachWrittenOnce) {
  // The two forms differ only in the bytes carried without meaning.
  const std::string input = R"(
    autolink
    form form_type=1
    form form_type=3 parent_type=1 parent_instance=1 parent_line=20 bytes6=11111111
      line line_number=0 amount=111
    form form_type=3 parent_type=1 parent_instance=1 parent_line=20 bytes6=22222222
      line line_number=0 amount=222
  )";
  EXPECT_EQ(converted_records(input, '2'), records_1989(R"(
    autolink
    form form_type=1
    form form_type=3 parent_type=1 parent_instance=1 parent_line=22 bytes6=11111111
      line line_number=0 amount=111
    form form_type=3 parent_type=1 parent_instance=1 parent_line=22 bytes6=22222222
      line line_number=0 amount=222
  )"));
}

TEST(ConvertRecords, CarriedBytesOfAFormGoAcrossUnchanged) {
  // The bytes after the first 47 of a longer form record are not carried.
  EXPECT_EQ(converted_records("form form_type=1 bytes6=a0a1a2a3 "
                              "bytes12=b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5 "
                              "bytes40=c0c1c2c3 extra=010203\n",
                              '1'),
            records_1989("form form_type=1 bytes6=a0a1a2a3 "
                         "bytes12=b0b1b2b3b4b5b6b7b8b9babbbcbdbebfc0c1c2c3c4c5 "
                         "bytes40=c0c1c2c3\n"));
}

// --- Damaged files -------------------------------------------------------

TEST(ConvertRecords, DamagedReturnsAreRefusedAndTheEarlierFileIsKept) {
  for (const auto& damaged : testing_support::damaged_returns()) {
    Harness h;
    h.host.add_file("C:\\MYTAX.R88", damaged.bytes());
    h.host.add_file("C:\\MYTAX.R89", {4, 2});
    h.options.option_level = '2';
    EXPECT_EQ(h.run(), ExitCode::cannot_read_old) << damaged.damage;
    EXPECT_EQ(h.host.row(1), " 1988 tax return is damaged:") << damaged.damage;
    EXPECT_EQ(h.host.row(2), " C:\\MYTAX.R88") << damaged.damage;
    EXPECT_EQ(h.host.file("C:\\MYTAX.R89")->bytes, (Bytes{4, 2})) << damaged.damage;
  }
}

TEST(ConvertRecords, ARecordCutShortByTheEndOfTheFileEndsTheRecords) {
  const std::string input = R"(
    form form_type=1
      line line_number=0 amount=1
    stray 1400440100   # a line record of 20 bytes, cut after 5
  )";
  EXPECT_EQ(converted_records(input, '1'), records_1989(R"(
    form form_type=1
      line line_number=0 amount=1
  )"));
  EXPECT_EQ(converted_records("form form_type=1\nstray 09\n", '1'),
            records_1989("form form_type=1\n"));
}

TEST(ConvertRecords, RecordsAtTheirLargestLegalLengthsAreConverted) {
  // A text of 114 characters and its NUL make a line record of 122 bytes;
  // a record of another kind may fill the whole record buffer, 202 bytes.
  const std::string text = "text=\"" + std::string(114, 'T') + "\"\n";
  const std::string cut_text = "text=\"" + std::string(99, 'T') + "\"\n";  // 15 bytes cut
  const std::string other = "record kind=Q body=" + std::string(2 * 199, 'e') + "\n";
  const std::string input = "autolink\nform form_type=1\n" + other + "line line_number=1 " + text +
                            other + "form form_type=6 parent_type=1 parent_instance=1 " +
                            "parent_line=20\nline line_number=0 " + text;
  EXPECT_EQ(converted_records(input, '2'),
            records_1989("autolink\nform form_type=1\nline line_number=1 " + text +
                         "form form_type=6 parent_type=1 parent_instance=1 parent_line=22\n" +
                         "line line_number=1 " + cut_text));
}

// --- Generated form trees ------------------------------------------------

// Bytes in hex, for the text of a return.
std::string hex_of(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < count; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 15];
  }
  return hex;
}

// The text of a form record: every key and link of its descriptor, and the
// first of its carried bytes.
std::string form_text(const FormDescriptor& form) {
  const auto field = [](const char* name, int value) {
    return std::string(" ") + name + "=" + std::to_string(value);
  };
  return "form" + field("form_type", form.form_type) + field("instance", form.instance) +
         field("parent_type", form.parent_type) + field("parent_instance", form.parent_instance) +
         field("parent_line", form.parent_line) + field("parent_line2", form.parent_line2) +
         field("next_same_type", form.next_same_type) + field("first_child", form.first_child) +
         field("prev_sibling", form.prev_sibling) + field("next_sibling", form.next_sibling) +
         " bytes6=" + hex_of(form.carried_6.data(), form.carried_6.size()) + "\n";
}

// A well-formed return: a Form 1040 at the root and a random tree below it,
// with keys and links that agree, and some type-18 forms on line 80. Each
// form's first carried byte is its place in the file.
std::string generate_return(std::mt19937& random, std::vector<TreeForm>& forms) {
  static constexpr std::uint8_t kTypes[] = {2,  3,  4,  5,  6,  7,  8,  13, 17,
                                            18, 18, 18, 19, 21, 22, 26, 9,  40};
  static constexpr std::uint8_t kLines[] = {0, 2, 20, 22, 40, 68, 78, 80, 80, 94, 167, 8, 13, 17};
  const int count = 1 + static_cast<int>(random() % 30);
  forms = testing_support::grow_form_tree(
      count, [&](int index) { return static_cast<int>(random() % static_cast<unsigned>(index)); },
      [&](FormDescriptor& form) {
        form.form_type = kTypes[random() % std::size(kTypes)];
        form.parent_line = kLines[random() % std::size(kLines)];
        form.parent_line2 = kLines[random() % std::size(kLines)];
      });
  std::string text;
  for (int i = 0; i < count; ++i) {
    FormDescriptor& form = forms[static_cast<std::size_t>(i)].descriptor;
    form.carried_6[0] = static_cast<std::uint8_t>(i);
    text += form_text(form);
    const int lines = static_cast<int>(random() % 4);
    for (int l = 0; l < lines; ++l) {
      // Long enough for the cut of any form type.
      const Bytes value(20, static_cast<std::uint8_t>(random() % 256));
      const auto line_number = random() % 30;
      const auto link = random() % 3;
      text += "  line line_number=" + std::to_string(line_number) +
              " value_kind=5 link=" + std::to_string(link) +
              " value=" + hex_of(value.data(), value.size()) + "\n";
    }
  }
  return text;
}

TEST(ConvertRecords, GeneratedTreesKeepExactlyTheFormsThatCarryAndLinkOnlyWrittenForms) {
  std::mt19937 random(1989);
  for (int round = 0; round < 400; ++round) {
    std::vector<TreeForm> forms;
    const std::string input = generate_return(random, forms);
    for (char option : {'1', '2'}) {
      // Which forms should stay: their own type and parent line carry, and
      // so does every form above them.
      // A form whose parent became type 21 has its parent line read
      // through type 21.
      std::vector<bool> stays(forms.size());
      std::vector<std::uint8_t> type_now(forms.size());
      for (std::size_t i = 0; i < forms.size(); ++i) {
        const FormDescriptor& f = forms[i].descriptor;
        std::uint8_t type = f.form_type;
        std::uint8_t line = f.parent_line;
        if (forms[i].parent >= 0) {
          line = new_parent_line(type_now[static_cast<std::size_t>(forms[i].parent)], line);
        }
        if (type == 18 && new_parent_line(f.parent_type, f.parent_line) == 86) type = 21;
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
        ASSERT_EQ(written[w].carried_6, forms[i].descriptor.carried_6);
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
