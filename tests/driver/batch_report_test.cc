/*
 * Runs whole batches on a machine in memory and compares the report they leave, a line of JSON for
 * each file and then one of totals. Where it can, a test takes its expected text from a second
 * source: the fault of a direct conversion, the records of the written return, or the same batch
 * run without grouping. The report goes to a sink, which is either the machine itself or a wrapper
 * that also notes the screen at the moment each line arrives.
 */
#include "driver/batch_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "driver/batch.h"
#include "host/memory/memory_machine.h"
#include "tests/support/damaged_returns.h"
#include "tests/support/harness.h"
#include "tests/support/return_text_fixture.h"
#include "tests/support/run_args.h"
#include "tools/retfile/return_text.h"

namespace driver {
namespace {

using host::MemoryMachine;
using testing_support::Arguments;
using testing_support::Bytes;
using testing_support::return_of_records;
using testing_support::small_return;
using Lines = std::vector<std::string>;

// What the totals line of a run on the machine in memory says of where it ran.
const std::string kRunPlace = R"(,"directory":"/C/","drives":{"C":"/C/"})";
// Each line of the report ends with its format.
const std::string kFormat = R"(,"format":{"name":"retconvert-report","version":1}})";

// The one machine fills all three leading parameters of run_convert, while the sink is passed
// apart so that a test can put its own in between.
int run_reported(MemoryMachine& pc, const Lines& args, host::ReportSink& sink) {
  Arguments arguments(args);
  return run_convert(pc, pc, pc, arguments.argc(), arguments.argv(), &sink);
}

// Here the machine is the sink too, and the lines gather in its report_lines.
int run_reported(MemoryMachine& pc, const Lines& args) {
  return run_reported(pc, args, pc);
}

TEST(BatchReport, TellsEachFileOfAMixedBatchAndTheTotals) {
  MemoryMachine pc;
  pc.add_dir("C:\\OUT");
  pc.add_file("C:\\A.R88", small_return());
  pc.add_file("C:\\B.R88", return_of_records("stray 010044  # a record of length 1\n"));
  pc.add_file("C:\\C.R88", small_return());
  // C exists but cannot be opened, which gives result 7 and no 1989 file, hence the null host
  // path.
  pc.unopenable.insert("C:\\C.R88");
  pc.add_file("C:\\D.R88", small_return());
  // This file already stands where D's new return would go, so D ends with result 8.
  pc.add_file("C:\\OUT\\D.R89", {1}, true);
  pc.add_file("C:\\E.R88", return_of_records(""));
  // The exit code is 0 although three of the five files fail: the codes expected in these tests
  // follow the last file, and E converts. The totals count the damaged B as refused and C and D as
  // failed, so 2 + 1 + 2 = 5.
  EXPECT_EQ(run_reported(pc, {"-!", "-2", "-COUT"}), 0);
  // The DOS paths are those of the screen; the host paths, the files behind them.
  EXPECT_EQ(pc.report_lines,
            (Lines{
                R"({"dos_name":"A.R88","dos_path":"C:\\A.R88","host_path":"/C/A.R88",)"
                R"("dos_path_1989":"OUT\\A.R89","host_path_1989":"/C/OUT/A.R89","result":0,)"
                R"("meaning":"converted","forms":1,"lines":1)" +
                    kFormat,
                R"({"dos_name":"B.R88","dos_path":"C:\\B.R88","host_path":"/C/B.R88",)"
                R"("dos_path_1989":"OUT\\B.R89","host_path_1989":null,"result":10,)"
                R"("meaning":"1988 tax return is damaged",)"
                R"("damage":"record 0 at byte 2,296: a record of length 1, shorter than 3",)"
                R"("damage_detail":{"condition":"record_length","record":0,"offset":2296,)"
                R"("text":"a record of length 1, shorter than 3"},)"
                R"("forms":0,"lines":0)" +
                    kFormat,
                R"({"dos_name":"C.R88","dos_path":"C:\\C.R88","host_path":"/C/C.R88",)"
                R"("dos_path_1989":"OUT\\C.R89","host_path_1989":null,"result":7,)"
                R"("meaning":"cannot open 1988 tax return","forms":0,"lines":0)" +
                    kFormat,
                // The 1989 file that stands in the way is the one named.
                R"({"dos_name":"D.R88","dos_path":"C:\\D.R88","host_path":"/C/D.R88",)"
                R"("dos_path_1989":"OUT\\D.R89","host_path_1989":"/C/OUT/D.R89","result":8,)"
                R"("meaning":"cannot open 1989 tax return","forms":0,"lines":0)" +
                    kFormat,
                // A return of no forms converts, and carries none.
                R"({"dos_name":"E.R88","dos_path":"C:\\E.R88","host_path":"/C/E.R88",)"
                R"("dos_path_1989":"OUT\\E.R89","host_path_1989":"/C/OUT/E.R89","result":0,)"
                R"("meaning":"converted","forms":0,"lines":0)" +
                    kFormat,
                R"({"files":5,"converted":2,"refused":1,"failed":2,"exit_code":0,)"
                R"("directory":"/C/","drives":{"C":"/C/"})" +
                    kFormat,
            }));
}

// The reason retfile gives: the one the conversion itself gives.
TEST(BatchReport, ADamageIsToldInTheWordsOfItsReason) {
  // Each damaged return is converted twice, first directly to obtain its fault and then as a batch
  // of one. The expected report text is built from that fault, so this test needs no wording of
  // its own.
  for (const auto& damaged : testing_support::damaged_returns()) {
    testing_support::Harness h;
    // Must match the -2 given to the batch below, so that both runs convert under the same option.
    h.options.option_level = '2';
    h.host.add_file("C:\\MYTAX.R88", damaged.bytes());
    convert::Fault fault;
    h.converter.convert({"C:\\MYTAX.R88", true}, {"C:\\MYTAX.R89", true}, {.fault = &fault});
    // The expected text below is made from this fault, so going on with another kind would compare
    // nothing useful.
    ASSERT_EQ(fault.kind, convert::Fault::Kind::damaged) << damaged.damage;

    MemoryMachine pc;
    pc.add_file("C:\\MYTAX.R88", damaged.bytes());
    EXPECT_EQ(run_reported(pc, {"-!", "-2"}), 10) << damaged.damage;
    ASSERT_EQ(pc.report_lines.size(), 2u) << damaged.damage;
    // The sentence that scripts read, and the same as data.
    EXPECT_NE(pc.report_lines[0].find(
                  R"("damage":")" + convert::describe_damage(fault) +
                  R"(","damage_detail":{"condition":")" + convert::damage_condition(fault.damage) +
                  R"(","record":)" + std::to_string(fault.record) + R"(,"offset":)" +
                  std::to_string(fault.offset) + R"(,"text":")" + convert::damage_words(fault) +
                  R"("},"forms":0,"lines":0)" + kFormat),
              std::string::npos)
        << damaged.damage << ": " << pc.report_lines[0];
    EXPECT_EQ(pc.report_lines[1],
              R"({"files":1,"converted":0,"refused":1,"failed":0,"exit_code":10,)"
              R"("directory":"/C/","drives":{"C":"/C/"})" +
                  kFormat);
  }
}

// The text of a run ended by its command line is its totals alone.
TEST(BatchReport, ARunThatEndsAtItsCommandLineToldByItsExitCode) {
  const struct {
    Lines args;
    int exit_code;
  } cases[] = {
      {{"-!"}, 1},
      {{"-!", "-2", "-AQ:"}, 2},
      {{"-!", "-2", "-BNONE"}, 6},
      {{"MYTAX"}, 255},
  };
  for (const auto& c : cases) {
    MemoryMachine pc;
    // A sound return lies ready in every case, so a count of 0 files shows that the run ended
    // before taking it up.
    pc.add_file("C:\\A.R88", small_return());
    EXPECT_EQ(run_reported(pc, c.args), c.exit_code) << c.args.back();
    EXPECT_EQ(pc.report_lines,
              Lines{R"({"files":0,"converted":0,"refused":0,"failed":0,"exit_code":)" +
                    std::to_string(c.exit_code) + kRunPlace + kFormat})
        << c.args.back();
  }
}

// The form and line records of a 1989 return.
std::pair<int, int> records_of(const Bytes& file_1989) {
  int forms = 0;
  int lines = 0;
  // Counts from the bytes of the file itself, so the result does not lean on the converter's own
  // counters. Items of other types are passed over.
  for (const retfile::Item& item : retfile::split_file(file_1989, retfile::Year::y1989)) {
    forms += item.type == retfile::Item::Type::form;
    lines += item.type == retfile::Item::Type::line;
  }
  return {forms, lines};
}

std::string read_example(const std::string& name) {
  // A file that cannot be opened raises no error here; the function then returns an empty text.
  std::ifstream in(std::string(EXAMPLES_DIR) + "/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(BatchReport, CountsTheFormsAndLinesTheReturnCarries) {
  for (const char* example :
       {"carry22.txt", "personal.txt", "pruned.txt", "schedule.txt", "type21.txt"}) {
    // Both options matter because option 1 leaves out lines that option 2 carries, so the counts
    // of one example may differ between them.
    for (const char* option : {"-1", "-2"}) {
      MemoryMachine pc;
      pc.add_file("C:\\X.R88", testing_support::return_of_text(read_example(example)));
      ASSERT_EQ(run_reported(pc, {"-!", option}), 0) << example << option;
      const auto [forms, lines] = records_of(pc.file("C:\\X.R89")->bytes);
      ASSERT_EQ(pc.report_lines.size(), 2u);
      const std::string counts =
          R"("forms":)" + std::to_string(forms) + R"(,"lines":)" + std::to_string(lines) + kFormat;
      // Forms and lines are the last fields before the format, so comparing the tail of the line
      // checks them without spelling out the paths.
      EXPECT_EQ(pc.report_lines[0].substr(pc.report_lines[0].size() - counts.size()), counts)
          << example << option;
    }
  }
}

// A report that notes, with each line, the screen's rows at that moment.
class ScreenAtEachLine final : public host::ReportSink {
 public:
  explicit ScreenAtEachLine(MemoryMachine& pc) : pc_(pc) {}
  void write_line(std::string_view line) override {
    // Passing the line on first keeps the machine's report_lines filled, so each entry of screens
    // has the same index as its report line.
    pc_.write_line(line);
    std::string rows;
    for (int r = 0; r < 25; ++r) {
      // Empty rows are dropped and each kept row ends in a newline; the search for the last row
      // relies on both.
      if (!pc_.row(r).empty()) rows += pc_.row(r) + "\n";
    }
    screens.push_back(rows);
  }
  std::optional<std::string> host_path(const char* dos_path) override {
    return pc_.host_path(dos_path);
  }
  std::optional<std::string> working_directory() override { return pc_.working_directory(); }

  // One entry for each report line, the totals included.
  Lines screens;

 private:
  // Not owned: the machine must outlive the sink.
  MemoryMachine& pc_;
};

// All that a run shows to the outside. The defaulted comparison covers the three fields together,
// so a grouped run equals an ungrouped one only if code, report and screens all agree.
struct ReportedRun {
  int exit_code = 0;
  Lines lines;
  Lines screens;
  bool operator==(const ReportedRun&) const = default;
};

ReportedRun run_grouped(int group_files, const Lines& flush_fails) {
  MemoryMachine pc;
  // Zero is the setting the test takes as one file at a time.
  pc.group_files = group_files;
  for (const char* name : {"C:\\A.R88", "C:\\B.R88", "C:\\D.R88", "C:\\E.R88", "C:\\F.R88",
                           "C:\\G.R88", "C:\\H.R88"}) {
    pc.add_file(name, small_return());
  }
  // The damaged C is added last, yet the report is expected to tell it third, in the order of the
  // names.
  pc.add_file("C:\\C.R88", return_of_records("stray 010044  # a record of length 1\n"));
  // The paths are those of the new 1989 returns; each of them ends with result 9 in the report.
  for (const std::string& path : flush_fails) pc.flush_fails.insert(path);
  ScreenAtEachLine sink(pc);
  ReportedRun run;
  run.exit_code = run_reported(pc, {"-2"}, sink);
  run.lines = pc.report_lines;
  run.screens = sink.screens;
  return run;
}

// A failed flush comes to light only after the file was converted, and grouping may delay that
// further. The report and the screen must still read as if each file were finished before the
// next. Only a failure of H, the last file, changes the exit code to 9.
TEST(BatchReport, EachFileIsToldAsItsLinesAreShownAndALateFailureAsNine) {
  const struct {
    Lines flush_fails;
    int exit_code;
  } cases[] = {
      {{}, 0},
      {{"C:\\B.R89"}, 0},
      {{"C:\\A.R89", "C:\\D.R89", "C:\\E.R89"}, 0},
      {{"C:\\H.R89"}, 9},
  };
  for (const auto& c : cases) {
    const ReportedRun one_at_a_time = run_grouped(0, c.flush_fails);
    EXPECT_EQ(one_at_a_time.exit_code, c.exit_code);
    // Eight files and the totals. The indexing below depends on it.
    ASSERT_EQ(one_at_a_time.lines.size(), 9u);
    for (std::size_t i = 0; i < 8; ++i) {
      const std::string& line = one_at_a_time.lines[i];
      const std::string name(1, static_cast<char>('A' + i));
      // Finding the text at position 0, with the search held to that position, means that the line
      // starts with it.
      EXPECT_EQ(line.rfind(R"({"dos_name":")" + name + ".R88\"", 0), 0u) << line;
      const bool fails = std::find(c.flush_fails.begin(), c.flush_fails.end(),
                                   "C:\\" + name + ".R89") != c.flush_fails.end();
      if (fails) {
        EXPECT_NE(line.find(R"("result":9,"meaning":"cannot write 1989 tax return",)"
                            R"("forms":0,"lines":0)" +
                            kFormat),
                  std::string::npos)
            << line;
      }
      // The file's last line is on the screen's last row when it is told.
      const std::string& screen = one_at_a_time.screens[i];
      // The screen ends in a newline, so the search starts one character before it and finds the
      // newline that closes the row above. For "a\nb\n", of size 4, it starts at 2, finds 1 and
      // yields "b\n". With a single row nothing is found, and npos + 1 wraps to 0, which takes the
      // whole text.
      const std::string last_row = screen.substr(screen.rfind('\n', screen.size() - 2) + 1);
      // A failed flush leaves the 1989 path on the last row, the damaged C leaves its 1988 path,
      // and a converted file leaves its progress line.
      const std::string expected = fails         ? " C:\\" + name + ".R89\n"
                                   : name == "C" ? " C:\\C.R88\n"
                                                 : " Converting... C:\\" + name + ".R89\n";
      EXPECT_EQ(last_row, expected) << line;
    }
    const int failed = static_cast<int>(c.flush_fails.size());
    // Seven of the eight returns are sound, and each failed flush moves one from converted to
    // failed: with A, D and E failing, 4 are converted, 1 is refused and 3 failed.
    EXPECT_EQ(one_at_a_time.lines[8], R"({"files":8,"converted":)" + std::to_string(7 - failed) +
                                          R"(,"refused":1,"failed":)" + std::to_string(failed) +
                                          R"(,"exit_code":)" + std::to_string(c.exit_code) +
                                          kRunPlace + kFormat);
    // The sizes cover a group of one, sizes that divide the eight files evenly, sizes that leave a
    // short last group (5 leaves 3), and one larger than the batch.
    for (int group_files : {1, 2, 3, 5, 32}) {
      EXPECT_EQ(run_grouped(group_files, c.flush_fails), one_at_a_time)
          << group_files << " " << c.flush_fails.size();
    }
  }
}

// Asks for the words directly, which also reaches read_error, a kind that no batch above brings
// about.
TEST(BatchReport, TheMeaningOfEachResultIsTheScreensMessage) {
  using Kind = convert::Fault::Kind;
  const struct {
    Kind kind;
    const char* meaning;
  } cases[] = {
      {Kind::none, "converted"},
      {Kind::cannot_open_input, "cannot open 1988 tax return"},
      {Kind::cannot_create_output, "cannot open 1989 tax return"},
      {Kind::damaged, "1988 tax return is damaged"},
      {Kind::read_error, "cannot read 1988 tax return"},
      {Kind::write_error, "cannot write 1989 tax return"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meaning_of(convert::Fault::of(c.kind)), c.meaning);
  }
}

}  // namespace
}  // namespace driver
