#include "convert/convert_return.h"

#include <gtest/gtest.h>

#include "tests/support/damaged_returns.h"
#include "tests/support/harness.h"
#include "tests/support/return_builder.h"

namespace convert {
namespace {

using testing_support::Bytes;
using testing_support::Form;
using testing_support::Harness;
using testing_support::ReturnBuilder;

Bytes blank_summary_record() {
  SummaryBlock block{};
  init_summary_block(block);
  Bytes record(3 + block.size());
  record[0] = 3;
  record[2] = 'S';
  std::copy(block.begin(), block.end(), record.begin() + 3);
  return record;
}

Bytes header_of(const Bytes& file) {
  return Bytes(file.begin(), file.begin() + 41);
}

TEST(ConvertReturn, CopiesTheHeaderAndWritesTheBlankSummary) {
  Harness h;
  const Bytes input = ReturnBuilder().standard_start().bytes();
  ExitCode result = ExitCode::usage;
  const Bytes output = h.convert(input, '1', &result);
  EXPECT_EQ(result, ExitCode::converted);
  Bytes expected = header_of(input);
  const Bytes summary = blank_summary_record();
  expected.insert(expected.end(), summary.begin(), summary.end());
  EXPECT_EQ(output, expected);
  EXPECT_EQ(summary.size(), 3949u);
}

TEST(ConvertReturn, Framing) {
  const Bytes header = ReturnBuilder().header().bytes();
  Bytes no_header = header;
  no_header[2] = 'X';
  const Bytes summary = ReturnBuilder().summary_1988().bytes();
  Bytes no_summary_kind = summary;
  no_summary_kind[2] = 'T';
  const Bytes form = ReturnBuilder().form(Form{}).bytes();
  const auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const struct {
    const char* name;
    Bytes input;
    bool header_written;
    bool form_written;
  } cases[] = {
      {"header and summary", join({header, summary, form}), true, true},
      {"no header kind", join({no_header, summary, form}), false, true},
      // Without its kind byte only the summary head is consumed; the records
      // start right after it.
      {"no summary kind",
       join({header, Bytes(no_summary_kind.begin(), no_summary_kind.begin() + 3), form}), true,
       true},
      {"ends inside the summary", join({header, Bytes(summary.begin(), summary.begin() + 100)}),
       true, false},
      {"ends inside the header", Bytes(header.begin(), header.begin() + 20), false, false},
      {"empty file", Bytes{}, false, false},
  };
  for (const auto& c : cases) {
    Harness h;
    ExitCode result = ExitCode::usage;
    const Bytes output = h.convert(c.input, '1', &result);
    EXPECT_EQ(result, ExitCode::converted) << c.name;
    Bytes expected = c.header_written ? header : Bytes{};
    const Bytes blank = blank_summary_record();
    expected.insert(expected.end(), blank.begin(), blank.end());
    if (c.form_written) expected.insert(expected.end(), form.begin(), form.end());
    EXPECT_EQ(output, expected) << c.name;
  }
}

TEST(ConvertReturn, MissingInputPrintsBothLinesAndCreatesNothing) {
  Harness h;
  EXPECT_EQ(h.run("C:\\NONE.R88", "C:\\NONE.R89"), ExitCode::cannot_open_1988);
  EXPECT_EQ(h.host.row(0), " Cannot open 1988 tax return:");
  EXPECT_EQ(h.host.row(1), " C:\\NONE.R88");
  EXPECT_FALSE(h.host.has_file("C:\\NONE.R89"));
}

TEST(ConvertReturn, ReadOnlyOutputGivesEightAndStaysAsItWas) {
  Harness h;
  h.host.add_file("C:\\MYTAX.R88", ReturnBuilder().standard_start().bytes());
  h.host.add_file("C:\\MYTAX.R89", {1, 2, 3}, true);
  EXPECT_EQ(h.run(), ExitCode::cannot_open_1989);
  EXPECT_EQ(h.host.row(0), " Cannot open 1989 tax return:");
  EXPECT_EQ(h.host.row(1), " C:\\MYTAX.R89");
  EXPECT_EQ(h.host.file("C:\\MYTAX.R89")->bytes, (Bytes{1, 2, 3}));
}

TEST(ConvertReturn, PathsThatDidNotFitAreRefusedOnTheirSide) {
  Harness h;
  h.host.add_file("C:\\MYTAX.R88", ReturnBuilder().standard_start().bytes());
  Conversion conversion{h.host, h.console, h.options, h.summary, h.forms};
  EXPECT_EQ(convert_return(conversion, {"C:\\MYTAX.R88", false}, {"C:\\MYTAX.R89", true}),
            ExitCode::cannot_open_1988);
  EXPECT_EQ(convert_return(conversion, {"C:\\MYTAX.R88", true}, {"C:\\MYTAX.R89", false}),
            ExitCode::cannot_open_1989);
  EXPECT_TRUE(h.host.opened_inputs.size() == 1);
  EXPECT_FALSE(h.host.has_file("C:\\MYTAX.R89"));
}

TEST(ConvertReturn, WriteFailuresGiveNineAndKeepTheEarlierFile) {
  for (long fail_at : {0L, 41L, 100L, 3990L}) {
    Harness h;
    h.host.add_file("C:\\MYTAX.R88",
                    ReturnBuilder().standard_start().form(Form{}).amount(0, 5).bytes());
    h.host.add_file("C:\\MYTAX.R89", {9, 9});
    h.host.write_error_at = fail_at;
    EXPECT_EQ(h.run(), ExitCode::cannot_write_1989) << fail_at;
    EXPECT_EQ(h.host.row(1), " Cannot write 1989 tax return:") << fail_at;
    EXPECT_EQ(h.host.row(2), " C:\\MYTAX.R89") << fail_at;
    EXPECT_EQ(h.host.file("C:\\MYTAX.R89")->bytes, (Bytes{9, 9})) << fail_at;
  }
  Harness h;
  h.host.add_file("C:\\MYTAX.R88", ReturnBuilder().standard_start().bytes());
  h.host.commit_fails = true;
  EXPECT_EQ(h.run(), ExitCode::cannot_write_1989);
  EXPECT_FALSE(h.host.has_file("C:\\MYTAX.R89"));
}

TEST(ConvertReturn, ReadErrorsGiveTenAndWriteNothing) {
  for (long fail_at : {0L, 30L, 41L, 2000L, 2296L, 2300L}) {
    Harness h;
    h.host.add_file("C:\\MYTAX.R88",
                    ReturnBuilder().standard_start().form(Form{}).amount(0, 5).bytes());
    h.host.file("C:\\MYTAX.R88")->read_error_at = fail_at;
    EXPECT_EQ(h.run(), ExitCode::cannot_read_1988) << fail_at;
    EXPECT_EQ(h.host.row(1), " Cannot read 1988 tax return:") << fail_at;
    EXPECT_EQ(h.host.row(2), " C:\\MYTAX.R88") << fail_at;
    EXPECT_FALSE(h.host.has_file("C:\\MYTAX.R89")) << fail_at;
  }
}

// Puts other bytes in the 1988 file once pass 1 is done, as another program
// writing the file during the conversion would.
class ChangeBetweenPasses final : public PassObserver {
 public:
  ChangeBetweenPasses(host::MemoryFile& file, Bytes after)
      : file_(file), after_(std::move(after)) {}
  void on_forms_loaded(const FormTable&) override { file_.bytes = after_; }
  void on_form(int, std::optional<int>) override {}
  void on_line(const LineDecision&) override {}
  void on_line_without_form(int) override {}

 private:
  host::MemoryFile& file_;
  Bytes after_;
};

ReturnBuilder form_1040_with_a_schedule(bool line_one_is_a_line = true) {
  ReturnBuilder b;
  b.standard_start().form(Form{.type = 1, .next_same_type = 0, .first_child = 1}).text(0, "NAME");
  if (line_one_is_a_line) {
    b.amount(1, 2);
  } else {
    b.record('Q', 8);
  }
  b.form(Form{.type = 3,
              .parent_type = 1,
              .parent_instance = 1,
              .parent_line = 20,
              .next_same_type = 1})
      .amount(0, 5)
      .amount(2, 6);
  return b;
}

TEST(ConvertReturn, A1988FileThatChangesBetweenThePassesGivesTenAndWritesNothing) {
  const Bytes before = form_1040_with_a_schedule().bytes();
  Bytes cut_inside = before;
  cut_inside.resize(before.size() - 3);
  Bytes stray_byte = before;
  stray_byte.push_back(9);
  Bytes damaged = before;
  damaged[before.size() - 11] = 1;  // the last line's length word
  const struct {
    const char* name;
    Bytes after;
  } cases[] = {
      {"cut short after its first form",
       ReturnBuilder().standard_start().form(Form{}).text(0, "NAME").amount(1, 2).bytes()},
      {"cut inside its last record", cut_inside},
      {"a line record turned into another kind", form_1040_with_a_schedule(false).bytes()},
      {"a stray byte more at its end", stray_byte},
      {"a length word no record can have", damaged},
  };
  for (const auto& c : cases) {
    Harness h;
    h.options.option_level = '2';
    h.host.add_file("C:\\MYTAX.R88", before);
    h.host.add_file("C:\\MYTAX.R89", {4, 2});
    ChangeBetweenPasses change(*h.host.file("C:\\MYTAX.R88"), c.after);
    Conversion conversion{h.host, h.console, h.options, h.summary, h.forms, &change};
    EXPECT_EQ(convert_return(conversion, {"C:\\MYTAX.R88", true}, {"C:\\MYTAX.R89", true}),
              ExitCode::cannot_read_1988)
        << c.name;
    EXPECT_EQ(h.host.row(1), " Cannot read 1988 tax return:") << c.name;
    EXPECT_EQ(h.host.row(2), " C:\\MYTAX.R88") << c.name;
    EXPECT_EQ(h.host.file("C:\\MYTAX.R89")->bytes, (Bytes{4, 2})) << c.name;
  }
  // The same kinds of record in the same size: what only the file's
  // modification time can tell.
  ASSERT_EQ(form_1040_with_a_schedule(false).bytes().size(), before.size());
}

TEST(ConvertReturn, A1988FileRewrittenWithTheSameBytesConverts) {
  Harness h;
  h.options.option_level = '2';
  const Bytes before = form_1040_with_a_schedule().bytes();
  h.host.add_file("C:\\MYTAX.R88", before);
  ChangeBetweenPasses same(*h.host.file("C:\\MYTAX.R88"), before);
  Conversion conversion{h.host, h.console, h.options, h.summary, h.forms, &same};
  EXPECT_EQ(convert_return(conversion, {"C:\\MYTAX.R88", true}, {"C:\\MYTAX.R89", true}),
            ExitCode::converted);
  EXPECT_EQ(h.host.file("C:\\MYTAX.R89")->bytes, h.convert(before, '2'));
}

TEST(ConvertReturn, ProgressLineNormalAndQuiet) {
  Harness h;
  h.host.add_file("C:\\MYTAX.R88", ReturnBuilder().standard_start().bytes());
  h.console.current_row = 5;
  EXPECT_EQ(h.run(), ExitCode::converted);
  EXPECT_EQ(h.host.row(5), " Converting... C:\\MYTAX.R89");
  EXPECT_EQ(h.host.screen.cell(5, 14).character, ' ');

  Harness quiet;
  quiet.options.quiet = true;
  quiet.host.add_file("C:\\LONGERNAME.R88", ReturnBuilder().standard_start().bytes());
  quiet.host.add_file("C:\\A.R88", ReturnBuilder().standard_start().bytes());
  quiet.console.text_attribute = 0x1E;
  EXPECT_EQ(quiet.run("C:\\LONGERNA.R88", "C:\\LONGERNA.R89"), ExitCode::converted);
  EXPECT_EQ(quiet.run("C:\\A.R88", "C:\\A.R89"), ExitCode::converted);
  // Nothing clears the row: the tail of the longer path stays.
  EXPECT_EQ(quiet.host.row(23), "   Converting C:\\A.R89RNA.R89");
  EXPECT_EQ(quiet.host.screen.cell(23, 3).attribute, 0x1E);
  EXPECT_EQ(quiet.console.current_row, 0);
}

// Whatever fails once the 1989 file is begun, the conversion throws that
// file away; a converted return throws nothing away.
TEST(ConvertReturn, AFailedConversionThrowsItsNewFileAway) {
  const Bytes sound = ReturnBuilder().standard_start().form(Form{}).amount(0, 5).bytes();
  const struct {
    const char* name;
    Bytes input;
    long read_error_at;
    long write_error_at;
    ExitCode result;
    bool thrown_away;
  } cases[] = {
      {"damaged", testing_support::damaged_returns().front().second.bytes(), -1, -1,
       ExitCode::cannot_read_1988, true},
      {"read error", sound, 2300, -1, ExitCode::cannot_read_1988, true},
      {"write error", sound, -1, 100, ExitCode::cannot_write_1989, true},
      {"converted", sound, -1, -1, ExitCode::converted, false},
  };
  for (const auto& c : cases) {
    Harness h;
    h.host.add_file("C:\\MYTAX.R88", c.input);
    h.host.file("C:\\MYTAX.R88")->read_error_at = c.read_error_at;
    h.host.write_error_at = c.write_error_at;
    EXPECT_EQ(h.run(), c.result) << c.name;
    EXPECT_EQ(h.host.discarded, c.thrown_away ? std::vector<std::string>{"C:\\MYTAX.R89"}
                                              : std::vector<std::string>{})
        << c.name;
    EXPECT_EQ(h.host.has_file("C:\\MYTAX.R89"), !c.thrown_away) << c.name;
  }
}

}  // namespace
}  // namespace convert
