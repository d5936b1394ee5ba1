#include "driver/batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>

#include "host/memory/memory_machine.h"
#include "tests/support/failing_new.h"
#include "tests/support/return_text_fixture.h"
#include "tests/support/run_args.h"
#include "tools/retfile/return_text.h"

namespace driver {
namespace {

using host::MemoryMachine;
using testing_support::Arguments;
using testing_support::Bytes;
using testing_support::dump_1989;
using testing_support::return_of_records;
using testing_support::run_with;

using testing_support::small_return;

std::vector<std::string> screen_rows(const MemoryMachine& host) {
  std::vector<std::string> rows;
  for (int r = 0; r < 25; ++r) {
    if (!host.row(r).empty()) rows.push_back(host.row(r));
  }
  return rows;
}

TEST(Batch, ConvertsEveryMatchInNameOrder) {
  MemoryMachine host;
  for (const char* name : {"C:\\B.R88", "C:\\A.R88", "C:\\C.R88", "C:\\NOTES.TXT"}) {
    host.add_file(name, small_return());
  }
  EXPECT_EQ(run_with(host, {"-!", "-2"}), 0);
  EXPECT_EQ(host.opened_inputs, (std::vector<std::string>{"C:\\A.R88", "C:\\B.R88", "C:\\C.R88"}));
  for (const char* name : {"C:\\A.R89", "C:\\B.R89", "C:\\C.R89"}) EXPECT_TRUE(host.has_file(name));
  EXPECT_EQ(host.files().size(), 7u);
}

// More matches than a byte can count: each is converted once, in order,
// and the search then ends.
TEST(Batch, ABatchOfThreeHundredConvertsEachReturnOnce) {
  MemoryMachine host;
  std::vector<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    const std::string number = std::to_string(1000 + i).substr(1);
    host.add_file("C:\\R" + number + ".R88", small_return());
    expected.push_back("C:\\R" + number + ".R88");
  }
  EXPECT_EQ(run_with(host, {"-!", "-2"}), 0);
  EXPECT_EQ(host.opened_inputs, expected);
  EXPECT_EQ(host.files().size(), 600u);
}

TEST(Batch, AFailureInTheMiddleDoesNotStopTheBatchAndTheLastFileGivesTheCode) {
  const struct {
    const char* unopenable;
    int exit_code;
    const char* last_progress;
  } cases[] = {{"C:\\B.R88", 0, "   Converting C:\\C.R89"},
               {"C:\\C.R88", 7, "   Converting C:\\B.R89"}};
  for (const auto& c : cases) {
    MemoryMachine host;
    for (const char* name : {"C:\\A.R88", "C:\\B.R88", "C:\\C.R88"})
      host.add_file(name, small_return());
    host.unopenable.insert(c.unopenable);
    EXPECT_EQ(run_with(host, {"-!", "-2"}), c.exit_code) << c.unopenable;
    EXPECT_EQ(host.opened_inputs.size(), 3u);
    EXPECT_EQ(screen_rows(host),
              (std::vector<std::string>{" Cannot open 1988 tax return:",
                                        std::string(" ") + c.unopenable, c.last_progress}))
        << c.unopenable;
  }
}

// A batch of A to E: which files fail, and how, decides the exit code by
// either rule; a flush that fails once the return was shown counts as 9.
TEST(Batch, TheExitRuleGivesTheLastFilesCodeOrTheLastFailures) {
  const struct {
    const char* what;
    std::vector<std::string> unopenable, damaged, flush_fails;
    int last_file;
    int last_failure;
  } cases[] = {
      {"all converted", {}, {}, {}, 0, 0},
      {"one damaged in the middle", {}, {"C:\\C.R88"}, {}, 0, 10},
      {"the last damaged", {}, {"C:\\E.R88"}, {}, 10, 10},
      {"two failures: the later one counts", {"C:\\D.R88"}, {"C:\\B.R88"}, {}, 0, 7},
      {"a late flush failure in its place", {"C:\\A.R88"}, {}, {"C:\\C.R89"}, 0, 9},
  };
  for (const auto& c : cases) {
    for (const ExitRule rule : {ExitRule::last_file, ExitRule::last_failure}) {
      for (const int group_files : {0, 3}) {
        MemoryMachine host;
        host.group_files = group_files;
        for (const char* name : {"C:\\A.R88", "C:\\B.R88", "C:\\C.R88", "C:\\D.R88", "C:\\E.R88"})
          host.add_file(name, small_return());
        for (const std::string& name : c.damaged)
          host.add_file(name, return_of_records("stray 010044  # a record of length 1\n"));
        for (const std::string& name : c.unopenable) host.unopenable.insert(name);
        for (const std::string& name : c.flush_fails) host.flush_fails.insert(name);
        Arguments arguments({"-!", "-2"});
        EXPECT_EQ(run_convert(host, host, host, arguments.argc(), arguments.argv(), &host, rule),
                  rule == ExitRule::last_file ? c.last_file : c.last_failure)
            << c.what << (rule == ExitRule::last_file ? ", last file" : ", last failure")
            << ", group of " << group_files;
        // The totals line gives the same code.
        EXPECT_NE(host.report_lines.back().find(
                      "\"exit_code\":" +
                      std::to_string(rule == ExitRule::last_file ? c.last_file : c.last_failure)),
                  std::string::npos)
            << c.what;
      }
    }
  }
}

TEST(Batch, LastOutputReadOnlyGivesEight) {
  MemoryMachine host;
  host.add_file("C:\\A.R88", small_return());
  host.add_file("C:\\A.R89", {1}, true);
  EXPECT_EQ(run_with(host, {"-!", "-2"}), 8);
  EXPECT_EQ(host.file("C:\\A.R89")->bytes, Bytes{1});
}

// The 1989 files a run leaves that were not there before it.
std::vector<std::string> new_outputs(const MemoryMachine& host,
                                     const std::vector<std::string>& before) {
  std::vector<std::string> made;
  for (const std::string& f : host.files()) {
    if (std::find(before.begin(), before.end(), f) == before.end()) made.push_back(f);
  }
  return made;
}

TEST(Batch, PathsPutEachReturnWhereTheCommandLineSays) {
  using Strings = std::vector<std::string>;
  const struct {
    Strings args;
    Strings opened;   // the 1988 files opened, in order
    Strings written;  // the 1989 files that are new, canonical
    int exit_code;
  } cases[] = {
      // Root forms are joined as they always were.
      {{"-AA:", "-CB:"}, {"A:\\MYTAX.R88"}, {"B:\\MYTAX.R89"}, 0},
      {{"-A\\", "-C\\"}, {"\\MYTAX.R88"}, {"C:\\MYTAX.R89"}, 0},
      {{"-A..\\", "-CSUB\\..\\"}, {"..\\MYTAX.R88"}, {"C:\\MYTAX.R89"}, 0},
      {{"-AC:\\TAX", "-CC:\\TAX.89"}, {"C:\\TAX\\MYTAX.R88"}, {"C:\\TAX.89\\MYTAX.R89"}, 0},
      // A directory of three characters that is no root gets its backslash.
      {{"-CSUB"}, {"C:\\MYTAX.R88"}, {"C:\\SUB\\MYTAX.R89"}, 0},
      {{"-ASUB"}, {"SUB\\MYTAX.R88"}, {"C:\\MYTAX.R89"}, 0},
      {{"-AC:X", "-CC:X"}, {"C:X\\MYTAX.R88"}, {"C:\\X\\MYTAX.R89"}, 0},
      {{"-ATAX"}, {"TAX\\MYTAX.R88"}, {"C:\\MYTAX.R89"}, 0},
      // A directory that ends in a backslash gets no second one.
      {{"-COUT\\"}, {"C:\\MYTAX.R88"}, {"C:\\OUT\\MYTAX.R89"}, 0},
      {{"-AC:\\TAX\\"}, {"C:\\TAX\\MYTAX.R88"}, {"C:\\MYTAX.R89"}, 0},
      // The file opened is the file the search found in -B's directory.
      {{"-BSUB\\MYTAX"}, {"C:\\SUB\\MYTAX.R88"}, {"C:\\MYTAX.R89"}, 0},
      {{"-ATAX", "-B..\\SUB\\MY*"}, {"TAX\\..\\SUB\\MYTAX.R88"}, {"C:\\MYTAX.R89"}, 0},
      // Only the name part of -B and -D has its extension forced.
      {{"-BMYTAX", "-DSUB.D\\NEW"}, {"C:\\MYTAX.R88"}, {"C:\\SUB.D\\NEW.R89"}, 0},
      {{"-BMYTAX", "-D..\\NEW"}, {"C:\\MYTAX.R88"}, {"C:\\NEW.R89"}, 0},
      {{"-BMYTAX", "-DSUB.D\\NEW.TXT"}, {"C:\\MYTAX.R88"}, {"C:\\SUB.D\\NEW.R89"}, 0},
      {{"-AA:", "-BMYTAX", "-DOUT.TXT"}, {"A:\\MYTAX.R88"}, {"C:\\OUT.R89"}, 0},
      {{"-AA:", "-BMYTAX", "-DA.B.C"}, {"A:\\MYTAX.R88"}, {"C:\\A.R89"}, 0},
      {{"-BSUB.D\\OLD.X"}, {"C:\\SUB.D\\OLD.R88"}, {"C:\\OLD.R89"}, 0},
      // A directory named with a dot at its end, an empty extension, is that
      // directory.
      {{"-AC:\\TAX.", "-CC:\\SUB."}, {"C:\\TAX.\\MYTAX.R88"}, {"C:\\SUB\\MYTAX.R89"}, 0},
  };
  for (const auto& c : cases) {
    MemoryMachine host;
    for (const char* dir :
         {"A:\\", "B:\\", "C:\\TAX", "C:\\TAX.89", "C:\\SUB", "C:\\X", "C:\\OUT", "C:\\SUB.D"}) {
      host.add_dir(dir);
    }
    for (const char* file : {"A:\\MYTAX.R88", "C:\\MYTAX.R88", "C:\\TAX\\MYTAX.R88",
                             "C:\\SUB\\MYTAX.R88", "C:\\X\\MYTAX.R88", "C:\\SUB.D\\OLD.R88"}) {
      host.add_file(file, small_return());
    }
    const Strings before = host.files();
    Strings args = {"-!", "-2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run_with(host, args), c.exit_code) << c.args.back();
    EXPECT_EQ(host.opened_inputs, c.opened) << c.args.back();
    EXPECT_EQ(new_outputs(host, before), c.written) << c.args.back();
  }
}

TEST(Batch, EveryPathShownAndOpenedHasOneSeparatorBetweenDirectoryAndName) {
  const struct {
    std::vector<std::string> args;
    const char* opened;
    const char* shown;  // the 1989 path on the progress row
  } cases[] = {
      {{"-C\\"}, "C:\\MYTAX.R88", "\\MYTAX.R89"},
      {{"-C/"}, "C:\\MYTAX.R88", "/MYTAX.R89"},
      {{"-CC:/"}, "C:\\MYTAX.R88", "C:/MYTAX.R89"},
      {{"-A/"}, "/MYTAX.R88", "C:\\MYTAX.R89"},
      {{"-BMYTAX", "-D\\NEW"}, "C:\\MYTAX.R88", "C:\\NEW.R89"},
      {{"-BMYTAX", "-CC:\\SUB", "-D\\NEW.TXT"}, "C:\\MYTAX.R88", "C:\\SUB\\NEW.R89"},
      {{"-B\\MYTAX"}, "C:\\MYTAX.R88", "C:\\MYTAX.R89"},
      {{"-AC:\\SUB", "-B\\MYTAX"}, "C:\\SUB\\MYTAX.R88", "C:\\MYTAX.R89"},
  };
  for (const auto& c : cases) {
    MemoryMachine host;
    host.add_dir("C:\\SUB");
    host.add_file("C:\\MYTAX.R88", small_return());
    host.add_file("C:\\SUB\\MYTAX.R88", small_return());
    std::vector<std::string> args = {"-!", "-2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(run_with(host, args), 0) << c.args.back();
    EXPECT_EQ(host.opened_inputs, std::vector<std::string>{c.opened}) << c.args.back();
    EXPECT_EQ(host.row(23), std::string("   Converting ") + c.shown) << c.args.back();
  }
}

TEST(Batch, ARunNeverReplacesA1989ReturnItHasWritten) {
  MemoryMachine host;
  host.add_file("C:\\MYTAXA.R88", return_of_records(""));
  host.add_file("C:\\MYTAXB.R88", small_return());
  EXPECT_EQ(run_with(host, {"-!", "-2", "-BMYTAX?", "-DOUT"}), 8);
  EXPECT_EQ(host.opened_inputs.size(), 2u);
  // The first conversion's return stays.
  EXPECT_EQ(retfile::dump_text(host.file("C:\\OUT.R89")->bytes, retfile::Year::y1989),
            dump_1989("header\nsummary\n"));
  EXPECT_EQ(screen_rows(host),
            (std::vector<std::string>{" Cannot open 1989 tax return:", " C:\\OUT.R89",
                                      "   Converting C:\\OUT.R89"}));
}

TEST(Batch, ARefusedOrFailedReturnDoesNotHoldItsPathForTheNext) {
  MemoryMachine host;
  // Damaged, so nothing is written for it.
  host.add_file("C:\\MYTAXA.R88", return_of_records("stray 010044  # a record of length 1\n"));
  host.add_file("C:\\MYTAXB.R88", small_return());
  EXPECT_EQ(run_with(host, {"-!", "-2", "-BMYTAX?", "-D.\\OUT"}), 0);
  EXPECT_EQ(retfile::dump_text(host.file("C:\\OUT.R89")->bytes, retfile::Year::y1989),
            dump_1989("header\nsummary\nform form_type=1\n  line line_number=0 amount=1\n"));
  // A '?' that matches one file still takes a -D name.
  MemoryMachine one;
  one.add_file("C:\\MYTAXA.R88", small_return());
  EXPECT_EQ(run_with(one, {"-!", "-2", "-BMY?AXA", "-DOUT"}), 0);
  EXPECT_TRUE(one.has_file("C:\\OUT.R89"));
}

// What a run leaves: its exit code, the screen at every settling point, and
// every file of the machine with its bytes.
struct RunRecord {
  int exit_code = 0;
  std::vector<std::vector<std::string>> settled;
  std::map<std::string, Bytes> files;
  bool operator==(const RunRecord&) const = default;
};

// A batch of sound returns, a damaged one, one whose 1989 file exists
// read-only, and returns whose flush to the disk fails, under a command
// line, with 1989 returns put in place in groups of `group_files` (0: one
// at a time).
RunRecord run_mixed_batch(int group_files, const std::vector<std::string>& args,
                          const std::vector<std::string>& flush_fails) {
  MemoryMachine host;
  host.group_files = group_files;
  for (const char* name : {"C:\\A.R88", "C:\\B.R88", "C:\\D.R88", "C:\\F.R88", "C:\\G.R88",
                           "C:\\H.R88", "C:\\I.R88", "C:\\J.R88", "C:\\K.R88", "C:\\L.R88"}) {
    host.add_file(name, small_return());
  }
  host.add_file("C:\\C.R88", return_of_records("stray 010044  # a record of length 1\n"));
  host.add_file("C:\\E.R88", small_return());
  host.add_file("C:\\E.R89", {1}, true);
  for (const std::string& path : flush_fails) host.flush_fails.insert(path);
  Arguments arguments(args);
  RunRecord record;
  host.on_settle = [&] { record.settled.push_back(screen_rows(host)); };
  record.exit_code = driver::run_convert(host, host, host, arguments.argc(), arguments.argv());
  for (const std::string& name : host.files()) record.files[name] = host.file(name)->bytes;
  return record;
}

TEST(Batch, GroupedReturnsShowAndWriteExactlyWhatOneAtATimeDoes) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> flush_fails;
    int exit_code;
  } cases[] = {
      {{"-2"}, {}, 0},
      {{"-!", "-2"}, {}, 0},
      // A failed flush first, in the middle, next to another, and last.
      {{"-2"}, {"C:\\A.R89", "C:\\F.R89", "C:\\G.R89"}, 0},
      {{"-!", "-2"}, {"C:\\D.R89", "C:\\L.R89"}, 9},
      // One 1989 name for every file: each failure leaves the name to the
      // next file, which a waiting return held.
      {{"-2", "-B?.R88", "-DONE"}, {"C:\\ONE.R89"}, 9},
  };
  for (const auto& c : cases) {
    const RunRecord one_at_a_time = run_mixed_batch(0, c.args, c.flush_fails);
    EXPECT_EQ(one_at_a_time.exit_code, c.exit_code);
    EXPECT_EQ(one_at_a_time.settled.size(), 12u);
    for (int group_files : {1, 2, 3, 5, 32}) {
      EXPECT_EQ(run_mixed_batch(group_files, c.args, c.flush_fails), one_at_a_time)
          << group_files << " " << c.args.back() << " " << c.flush_fails.size();
    }
  }
}

TEST(Batch, AFailedFlushShowsItsFailureInItsPlaceAndTheOthersAreWritten) {
  MemoryMachine host;
  host.group_files = 32;
  for (const char* name : {"C:\\A.R88", "C:\\B.R88", "C:\\C.R88"}) {
    host.add_file(name, small_return());
  }
  host.flush_fails.insert("C:\\B.R89");
  EXPECT_EQ(run_with(host, {"-2"}), 0);
  const std::vector<std::string> rows = screen_rows(host);
  const std::vector<std::string> tail(rows.end() - 4, rows.end());
  EXPECT_EQ(tail, (std::vector<std::string>{" Converting... C:\\B.R89",
                                            " Cannot write 1989 tax return:", " C:\\B.R89",
                                            " Converting... C:\\C.R89"}));
  EXPECT_TRUE(host.has_file("C:\\A.R89"));
  EXPECT_FALSE(host.has_file("C:\\B.R89"));
  EXPECT_TRUE(host.has_file("C:\\C.R89"));
  // C was converted twice: once behind B, and again after B failed.
  EXPECT_EQ(std::count(host.opened_inputs.begin(), host.opened_inputs.end(), "C:\\C.R88"), 2);
}

// A host's group that holds each 1989 return the machine writes as put in
// place and not yet told, until the batch ends or the run is cut short, as
// returns renamed whose names wait for the next flush; memory runs out the
// `out_at`-th time it hears that the files shown are told.
// With `asked_before_no_memory`, memory runs out at the next allocation
// after the batch asks that many times how many returns it handed on.
class PlacedUntold final : public host::OutputGroup {
 public:
  PlacedUntold(const MemoryMachine& machine, int out_at, int asked_before_no_memory = 0)
      : machine_(machine), out_at_(out_at), asked_before_no_memory_(asked_before_no_memory) {}

  long handed_on() const override {
    const std::vector<std::string> files = machine_.files();
    const long count = std::count_if(
        files.begin(), files.end(), [](const std::string& name) { return name.ends_with(".R89"); });
    if (++asked_ == asked_before_no_memory_) testing_support::fail_next_allocation();
    return count;
  }
  host::WaitingOutcome place_waiting() override { return not_yet_told(); }
  host::WaitingOutcome cut_short() override { return not_yet_told(); }
  void told() override {
    if (++told_ == out_at_) throw std::bad_alloc();
  }

 private:
  host::WaitingOutcome not_yet_told() {
    const long placed = handed_on() - counted_;
    counted_ += placed;
    return {static_cast<int>(placed), false};
  }

  const MemoryMachine& machine_;
  const int out_at_;
  const int asked_before_no_memory_;
  mutable int asked_ = 0;
  int told_ = 0;
  long counted_ = 0;
};

// Memory that runs out while returns put in place wait to be told: they are
// shown and reported before the run ends with the failure.
TEST(Batch, ReturnsInPlaceAreToldWhenMemoryRunsOutBeforeTheirTurn) {
  MemoryMachine host;
  for (const char* name : {"C:\\A.R88", "C:\\B.R88", "C:\\C.R88", "C:\\D.R88"}) {
    host.add_file(name, small_return());
  }
  PlacedUntold group(host, 3);
  Arguments arguments({"-2"});
  EXPECT_THROW(
      driver::run_convert(host, group, host, host, arguments.argc(), arguments.argv(), &host),
      std::bad_alloc);
  const std::vector<std::string> rows = screen_rows(host);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(rows.end() - 3, rows.end()),
            (std::vector<std::string>{" Converting... C:\\A.R89", " Converting... C:\\B.R89",
                                      " Converting... C:\\C.R89"}));
  ASSERT_EQ(host.report_lines.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(host.report_lines[i].find(std::string("\"dos_name\":\"") + "ABC"[i] + ".R88\""),
              std::string::npos)
        << host.report_lines[i];
  }
}

// The machine's screen, through which memory runs out at the `out_at`-th
// call once the first file's lines are shown (0: never).
class ScreenThatRunsOut final : public host::Screen {
 public:
  ScreenThatRunsOut(MemoryMachine& machine, int out_at) : machine_(machine), out_at_(out_at) {}

  void set_cursor(std::uint8_t row, std::uint8_t column) override {
    call();
    machine_.set_cursor(row, column);
  }
  std::uint8_t cursor_row() override { return machine_.cursor_row(); }
  void scroll_up(std::uint8_t lines, std::uint8_t blank_attribute, std::uint8_t top,
                 std::uint8_t left, std::uint8_t bottom, std::uint8_t right) override {
    call();
    machine_.scroll_up(lines, blank_attribute, top, left, bottom, right);
  }
  void write_char(std::uint8_t character, std::uint8_t attribute) override {
    call();
    machine_.write_char(character, attribute);
  }
  void write_text(std::uint8_t row, std::uint8_t column, std::string_view text,
                  std::uint8_t attribute) override {
    call();
    machine_.write_text(row, column, text, attribute);
  }
  void flush() override {
    call();
    machine_.flush();
  }
  void settle() override {
    call();
    machine_.settle();
    armed_ = true;
  }
  void empty_line(std::uint8_t row) override {
    call();
    machine_.empty_line(row);
  }
  int calls() const { return calls_; }

 private:
  void call() {
    if (armed_ && ++calls_ == out_at_) throw std::bad_alloc();
  }

  MemoryMachine& machine_;
  const int out_at_;
  bool armed_ = false;
  int calls_ = 0;
};

// Memory that runs out while the lines of returns put in place are being
// shown, at any call to the screen: the run takes the showing up where it
// stopped before it ends with the failure, so that each return in place is
// on the screen and in the report once, as in a run of those returns alone
// that had the memory. The batch is long enough for the screen to scroll,
// which, done twice, would show.
TEST(Batch, AShowingThatMemoryCutShortIsTakenUpWhereItStopped) {
  const auto run = [](MemoryMachine& host, ScreenThatRunsOut& screen, int files) {
    host.group_files = 3;
    for (int i = 0; i < files; ++i) {
      host.add_file("C:\\R" + std::to_string(10 + i) + ".R88", small_return());
    }
    Arguments arguments({"-2"});
    return driver::run_convert(host, host, host, screen, arguments.argc(), arguments.argv(), &host);
  };
  const auto in_place = [](const MemoryMachine& host) {
    const std::vector<std::string> files = host.files();
    return static_cast<int>(std::count_if(files.begin(), files.end(), [](const std::string& name) {
      return name.ends_with(".R89");
    }));
  };
  MemoryMachine whole;
  ScreenThatRunsOut never(whole, 0);
  ASSERT_EQ(run(whole, never, 30), 0);
  ASSERT_GT(never.calls(), 0);
  // The screen of a run of the first n returns alone, by n.
  std::map<int, std::vector<std::string>> screens;
  for (int out_at = 1; out_at <= never.calls(); ++out_at) {
    MemoryMachine host;
    ScreenThatRunsOut screen(host, out_at);
    EXPECT_THROW(run(host, screen, 30), std::bad_alloc) << out_at;
    const int placed = in_place(host);
    ASSERT_GT(placed, 0) << out_at;
    ASSERT_EQ(host.report_lines.size(), static_cast<std::size_t>(placed)) << out_at;
    EXPECT_TRUE(
        std::equal(host.report_lines.begin(), host.report_lines.end(), whole.report_lines.begin()))
        << out_at;
    if (!screens.contains(placed)) {
      MemoryMachine alone;
      ScreenThatRunsOut as_is(alone, 0);
      ASSERT_EQ(run(alone, as_is, placed), 0);
      screens[placed] = screen_rows(alone);
    }
    EXPECT_EQ(screen_rows(host), screens[placed]) << out_at;
  }
}

// Memory that runs out as the batch keeps what a file's conversion gave,
// its 1989 path among it: a run cut short then shows and reports that
// file as it ended, never as converted when it was refused.
TEST(Batch, MemoryThatRunsOutAsAFilesOutcomeIsKeptLeavesItToldAsItEnded) {
  MemoryMachine host;
  host.add_dir("C:\\RETURNS.89");
  host.add_dir("C:\\RETURNS.89\\REFUSED");
  host.add_file("C:\\A.R88", small_return());
  host.add_file("C:\\B.R88", return_of_records("stray 010044  # a record of length 1\n"));
  // Asked as each file begins and as it ends: the fourth time, B's is kept.
  PlacedUntold group(host, 0, 4);
  Arguments arguments({"-!", "-2", "-CC:\\RETURNS.89\\REFUSED"});
  EXPECT_THROW(
      driver::run_convert(host, group, host, host, arguments.argc(), arguments.argv(), &host),
      std::bad_alloc);
  ASSERT_EQ(host.report_lines.size(), 2u);
  EXPECT_NE(host.report_lines[0].find("\"dos_name\":\"A.R88\""), std::string::npos);
  EXPECT_NE(host.report_lines[0].find("\"result\":0"), std::string::npos) << host.report_lines[0];
  EXPECT_NE(host.report_lines[1].find("\"dos_name\":\"B.R88\""), std::string::npos);
  EXPECT_NE(host.report_lines[1].find("\"result\":10"), std::string::npos) << host.report_lines[1];
  EXPECT_NE(host.report_lines[1].find(R"("dos_path_1989":"C:\\RETURNS.89\\REFUSED\\B.R89")"),
            std::string::npos)
      << host.report_lines[1];
}

TEST(Batch, InputPathTooLongForItsBufferIsRefusedAndTheBatchGoesOn) {
  MemoryMachine host;
  // The search pattern fits; the path of the longer name does not.
  std::string dir = "C:";
  for (char c : std::string("ABCDEF")) dir += "\\" + std::string(8, c);
  dir += "\\GGG";
  ASSERT_EQ(dir.size(), 60u);
  host.add_dir(dir);
  host.add_file(dir + "\\AB.R88", small_return());
  host.add_file(dir + "\\ABCDEFGH.R88", small_return());
  EXPECT_EQ(run_with(host, {"-!", "-2", "-A" + dir, "-CC:"}), 7);
  EXPECT_EQ(host.opened_inputs, std::vector<std::string>{dir + "\\AB.R88"});
  EXPECT_TRUE(host.has_file("C:\\AB.R89"));
  EXPECT_FALSE(host.has_file("C:\\ABCDEFGH.R89"));
  // The message names the whole path that could not be held, not a cut one.
  EXPECT_EQ(screen_rows(host)[1], " " + dir + "\\ABCDEFGH.R88");
}

TEST(Batch, AnOutputPathTooLongIsShownWholeWhenRefused) {
  MemoryMachine host;
  const std::string dir = "C:\\" + std::string(8, 'D') + "\\" + std::string(8, 'E') + "\\" +
                          std::string(8, 'F') + "\\" + std::string(8, 'G') + "\\" +
                          std::string(8, 'H') + "\\" + std::string(8, 'I') + "\\JJJ";
  host.add_dir(dir);
  host.add_file("C:\\LONGNAME.R88", small_return());
  EXPECT_EQ(run_with(host, {"-!", "-2", "-C" + dir}), 8);
  EXPECT_EQ(screen_rows(host)[1], " " + dir + "\\LONGNAME.R89");
}

}  // namespace
}  // namespace driver
