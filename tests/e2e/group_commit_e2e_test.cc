// 1989 returns put in place in groups, against the built program: the
// transcript and every file are those of a run that puts each return in
// place at once, failed flushes included, and an interrupt leaves every
// return it showed in place and no temporary file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>

#include "tests/e2e/run_program.h"
#include "tests/support/damaged_returns.h"
#include "tests/support/return_text_fixture.h"
#include "tests/support/small_batch.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Bytes;
using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::run_program;
using testing_support::small_return;
using testing_support::TempDir;

// Every name in the output directory with its bytes, hidden ones included.
std::map<std::string, Bytes> outputs(const TempDir& dir) {
  std::map<std::string, Bytes> found;
  for (const std::string& name : dir.list("out")) found[name] = dir.read("out/" + name);
  return found;
}

// A batch of 45 returns, more than a group holds: sound ones, a damaged one
// now and then, one whose 1989 file exists read-only, and those numbered in
// `failing` a line longer, a size whose flush fails.
void write_mixed_batch(const TempDir& dir, const std::vector<int>& failing) {
  dir.make_dir("in");
  dir.make_dir("out");
  const auto damaged = testing_support::damaged_returns();
  for (int i = 0; i < 45; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "in/R%03d.R88", i);
    if (std::find(failing.begin(), failing.end(), i) != failing.end()) {
      const std::string line = "  line line_number=0 amount=" + std::to_string(i) + "\n";
      dir.write(name, testing_support::return_of_records("form form_type=1\n" + line + line));
    } else if (i % 7 == 3) {
      dir.write(name, damaged[static_cast<std::size_t>(i) % damaged.size()].bytes());
    } else {
      dir.write(name, small_return(i));
    }
  }
  dir.write("out/R010.R89", {1, 0});
  ::chmod((dir / "out/R010.R89").c_str(), 0444);
}

// The size of the 1989 return of a return in `failing`.
constexpr int kFailingSize = 41 + 3949 + 47 + 11 + 11;

struct Outcome {
  ProgramResult result;
  std::map<std::string, Bytes> files;
};

Outcome convert_batch(bool grouping, const std::vector<std::string>& args,
                      const std::vector<int>& failing) {
  TempDir dir;
  write_mixed_batch(dir, failing);
  ProgramRun run;
  run.program = CONVERT_BINARY;
  run.args = args;
  run.args.insert(run.args.end(), {"-AA:", "-CB:"});
  run.cwd = dir.path();
  run.env = {"CONVERT_DRIVE_A=" + dir / "in",
             "CONVERT_DRIVE_B=" + dir / "out",
             std::string("CONVERT_GROUP_COMMIT=") + (grouping ? "1" : "0"),
             "LD_PRELOAD=" DISK_STAND_IN,
             "CONVERT_TEST_FAIL_FLUSH_SIZE=" + std::to_string(kFailingSize),
             "ASAN_OPTIONS=verify_asan_link_order=0"};
  return Outcome{run_program(run), outputs(dir)};
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(GroupCommit, AMixedBatchShowsAndWritesTheSameWithAndWithoutGrouping) {
  const struct {
    std::vector<std::string> args;
    std::vector<int> failing;
  } cases[] = {
      {{"-2"}, {}},
      {{"-!", "-2"}, {}},
      // The first, two next to each other, one far on and the last.
      {{"-2"}, {0, 4, 5, 30, 44}},
      {{"-!", "-2"}, {2, 33}},
  };
  for (const auto& c : cases) {
    const Outcome one_at_a_time = convert_batch(false, c.args, c.failing);
    const Outcome grouped = convert_batch(true, c.args, c.failing);
    EXPECT_EQ(grouped.result.exit_code, one_at_a_time.result.exit_code);
    EXPECT_EQ(grouped.result.output, one_at_a_time.result.output);
    EXPECT_TRUE(grouped.files == one_at_a_time.files) << c.failing.size();
    EXPECT_EQ(count_of(grouped.result.output, "Cannot write 1989 tax return:"), c.failing.size());
    EXPECT_EQ(grouped.files.size(), 45 - 6 - c.failing.size() + 1);
  }
}

// The mixed batch on the disk as it is, without a stand-in: what any
// system, Windows under wine among them, gives grouped and one at a time.
Outcome convert_on_the_disk(bool grouping, const std::vector<std::string>& args) {
  TempDir dir;
  write_mixed_batch(dir, {});
  ProgramRun run;
  run.program = CONVERT_BINARY;
  run.args = args;
  run.args.insert(run.args.end(), {"-AA:", "-CB:"});
  run.cwd = dir.path();
  run.env = {"CONVERT_DRIVE_A=" + dir / "in", "CONVERT_DRIVE_B=" + dir / "out",
             std::string("CONVERT_GROUP_COMMIT=") + (grouping ? "1" : "0")};
  return Outcome{run_program(run), outputs(dir)};
}

TEST(GroupCommit, AMixedBatchOnTheDiskShowsAndWritesTheSameWithAndWithoutGrouping) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-2"}, std::vector<std::string>{"-!", "-2"}}) {
    const Outcome one_at_a_time = convert_on_the_disk(false, args);
    const Outcome grouped = convert_on_the_disk(true, args);
    EXPECT_EQ(grouped.result.exit_code, one_at_a_time.result.exit_code);
    EXPECT_EQ(grouped.result.output, one_at_a_time.result.output);
    EXPECT_TRUE(grouped.files == one_at_a_time.files) << args.size();
    EXPECT_EQ(grouped.files.size(), 45u - 6u + 1u);
  }
}

TEST(GroupCommit, AnInterruptLeavesEveryReturnItShowedInPlaceAndNoTemporaryFile) {
  for (int signal_number : {SIGINT, SIGTERM}) {
    TempDir dir;
    testing_support::write_small_batch(dir, 3000);
    ProgramRun run;
    run.program = CONVERT_BINARY;
    run.args = {"-2", "-AA:", "-CB:"};
    run.cwd = dir.path();
    run.env = {"CONVERT_DRIVE_A=" + dir / "in", "CONVERT_DRIVE_B=" + dir / "out"};
    run.signal_to_send = signal_number;
    // Once some groups are in place, however slow the machine: a time would
    // come before the first one under load.
    run.signal_when = [&](int) { return dir.list("out").size() >= 100; };
    const ProgramResult result = run_program(run);
    ASSERT_EQ(result.signal, signal_number) << "the batch ended before the signal came";
    const std::map<std::string, Bytes> written = outputs(dir);
    std::istringstream lines(result.output);
    int shown = 0;
    for (std::string line; std::getline(lines, line);) {
      const std::string tag = " Converting... B:\\";
      if (line.rfind(tag, 0) != 0) continue;
      ++shown;
      EXPECT_EQ(written.count(line.substr(tag.size())), 1u) << line;
    }
    EXPECT_GT(shown, 0);
    for (const auto& [name, bytes] : written) {
      EXPECT_NE(name[0], '.') << name;
      EXPECT_EQ(bytes.size(), 41u + 3949u + 47u + 11u) << name;
    }
  }
}

// The converter run on DIR/in into DIR/out, grouped or one at a time, on
// the disk stand-in set by `faults` (its variables, NAME=value).
ProgramRun stand_in_run(const TempDir& dir, bool grouped, std::vector<std::string> args,
                        const std::vector<std::string>& faults) {
  ProgramRun run;
  run.program = CONVERT_BINARY;
  run.args = std::move(args);
  run.args.insert(run.args.end(), {"-AA:", "-CB:"});
  run.cwd = dir.path();
  run.env = {"CONVERT_DRIVE_A=" + dir / "in", "CONVERT_DRIVE_B=" + dir / "out",
             std::string("CONVERT_GROUP_COMMIT=") + (grouped ? "1" : "0"),
             "LD_PRELOAD=" DISK_STAND_IN, "ASAN_OPTIONS=verify_asan_link_order=0"};
  run.env.insert(run.env.end(), faults.begin(), faults.end());
  return run;
}

// What the disk stand-in told of a run, one event a line.
std::vector<std::string> trace_of(const TempDir& dir) {
  std::vector<std::string> events;
  const Bytes bytes = dir.exists("trace") ? dir.read("trace") : Bytes{};
  std::istringstream text(std::string(bytes.begin(), bytes.end()));
  for (std::string line; std::getline(text, line);) events.push_back(line);
  return events;
}

// The first event from `from` on that starts with `start` and holds `part`;
// the number of events when there is none.
std::size_t first_event(const std::vector<std::string>& events, std::size_t from,
                        const std::string& start, const std::string& part = "") {
  for (std::size_t i = from; i < events.size(); ++i) {
    if (events[i].rfind(start, 0) == 0 && events[i].find(part) != std::string::npos) return i;
  }
  return events.size();
}

// A return is told converted, on the screen or in the report, only once its
// data, its name and its directory's record of the name are on the disk,
// in that order: a power cut after the line cannot take the file away. The
// name goes to the disk with its directory's flush, or, where the file
// system keeps names so (ext4, XFS, btrfs), with the flush of the whole
// file system that follows it.
TEST(GroupCommit, EveryReturnIsFlushedNamedAndItsDirectoryFlushedBeforeItIsTold) {
  for (const bool grouped : {true, false}) {
    TempDir dir;
    testing_support::write_small_batch(dir, 40);
    const ProgramResult result = run_program(stand_in_run(
        dir, grouped, {"-2"}, {"CONVERT_REPORT=-", "CONVERT_TEST_TRACE=" + dir / "trace"}));
    ASSERT_EQ(result.exit_code, 0) << result.output << result.errors;
    struct stat out {};
    ASSERT_EQ(::stat((dir / "out").c_str(), &out), 0);
    const std::string directory_flushed = "dir " + std::to_string(out.st_ino);
    const std::vector<std::string> events = trace_of(dir);
    int told = 0;
    for (const std::string& name : dir.list("out")) {
      SCOPED_TRACE((grouped ? "grouped " : "one at a time ") + name);
      const std::size_t named = first_event(events, 0, "name ", " " + name);
      ASSERT_LT(named, events.size());
      const std::string inode = events[named].substr(5, events[named].find(' ', 5) - 5);
      EXPECT_LT(first_event(events, 0, "data " + inode), named);
      // A flush of the file system that was begun after the name, and done.
      std::size_t whole = first_event(events, named, "file system begun");
      while (whole < events.size() && events[whole] != "file system") ++whole;
      const std::size_t directory = std::min(first_event(events, named, directory_flushed), whole);
      EXPECT_LT(directory, events.size());
      const std::size_t shown = first_event(events, 0, "told 1 ", "B:\\" + name);
      const std::size_t reported = first_event(events, 0, "told 2 ", name);
      EXPECT_LT(shown, events.size());
      EXPECT_LT(reported, events.size());
      EXPECT_LT(directory, shown);
      EXPECT_LT(directory, reported);
      ++told;
    }
    EXPECT_EQ(told, 40);
  }
}

// A name the disk may not keep is not told as converted.
TEST(GroupCommit, AFailedFlushOfTheDirectoryGivesNineForEveryReturnNamedThere) {
  std::string shown[2];
  for (const bool grouped : {true, false}) {
    TempDir dir;
    testing_support::write_small_batch(dir, 5);
    const ProgramResult result = run_program(
        stand_in_run(dir, grouped, {"-!", "-2"}, {"CONVERT_TEST_FAIL_DIRECTORY_FLUSH=1"}));
    EXPECT_EQ(result.exit_code, 9) << result.output;
    EXPECT_EQ(count_of(result.output, "Cannot write 1989 tax return:"), 5u) << result.output;
    shown[grouped] = result.output;
  }
  EXPECT_EQ(shown[true], shown[false]);
}

// The 1989 returns in DIR/out that are no longer `earlier`.
std::vector<std::string> replaced_returns(const TempDir& dir, const Bytes& earlier) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : outputs(dir)) {
    if (name[0] != '.' && bytes != earlier) names.push_back(name);
  }
  return names;
}

// Runs `run`, sending it `signal_number` once `moment` returns are
// replaced; the output of the run.
ProgramResult signalled_once_replaced(ProgramRun run, const TempDir& dir, const Bytes& earlier,
                                      int signal_number, int moment) {
  run.signal_to_send = signal_number;
  run.signal_when = [&](int) {
    return replaced_returns(dir, earlier).size() >= static_cast<std::size_t>(moment);
  };
  return run_program(run);
}

// Every replaced return is on the screen and in DIR/report.jsonl.
void expect_every_replaced_return_told(const TempDir& dir, const Bytes& earlier,
                                       const ProgramResult& result) {
  const Bytes report_bytes = dir.read("report.jsonl");
  const std::string report(report_bytes.begin(), report_bytes.end());
  for (const std::string& name : replaced_returns(dir, earlier)) {
    EXPECT_NE(report.find(name + "\",\"result\":0,"), std::string::npos) << name;
    EXPECT_NE(result.output.find("Converting B:\\" + name), std::string::npos) << name;
  }
}

// A return's rename and the lines that tell of it are one step: an ending
// signal that comes while returns are renamed ends the run only once every
// return renamed is on the screen and in the report.
TEST(GroupCommit, ASignalWhileReturnsAreRenamedLeavesNoReplacedReturnUntold) {
  const Bytes earlier = {1, 9, 8, 9};
  for (const bool grouped : {true, false}) {
    for (const int moment : {1, 2, 7, 20}) {
      SCOPED_TRACE((grouped ? "grouped, after " : "one at a time, after ") +
                   std::to_string(moment));
      TempDir dir;
      testing_support::write_small_batch(dir, 40);
      for (const std::string& name : dir.list("in")) {
        dir.write("out/" + name.substr(0, name.size() - 2) + "89", earlier);
      }
      ProgramRun run = stand_in_run(
          dir, grouped, {"-!", "-2"},
          {"CONVERT_REPORT=" + dir / "report.jsonl", "CONVERT_TEST_SLOW_NAMING_MS=10"});
      const ProgramResult result = signalled_once_replaced(run, dir, earlier, SIGTERM, moment);
      ASSERT_EQ(result.signal, SIGTERM) << "the batch ended before the signal came";
      expect_every_replaced_return_told(dir, earlier, result);
      EXPECT_EQ(outputs(dir).size(), 40u) << "a temporary file is left";
    }
  }
}

// Memory that runs out just after a return takes its name, while that name
// waits for the next flush: the run ends with the memory line and 9, and
// every return replaced or new is on the screen and in the report first.
// A new name runs out as the drive's listing learns of it.
TEST(GroupCommit, MemoryThatRunsOutAfterARenameLeavesNoReturnInPlaceUntold) {
  const Bytes earlier = {1, 9, 8, 9};
  for (const bool replacing : {true, false}) {
    for (const int names : {1, 5}) {
      SCOPED_TRACE((replacing ? "replacing, after " : "new, after ") + std::to_string(names));
      TempDir dir;
      testing_support::write_small_batch(dir, 20);
      for (const std::string& name : dir.list("in")) {
        if (replacing) dir.write("out/" + name.substr(0, name.size() - 2) + "89", earlier);
      }
      ProgramRun run;
      run.program = CONVERT_BINARY;
      run.args = {"-!", "-2", "-AA:", "-CB:"};
      run.cwd = dir.path();
      run.env = {"CONVERT_DRIVE_A=" + dir / "in",
                 "CONVERT_DRIVE_B=" + dir / "out",
                 "CONVERT_REPORT=" + dir / "report.jsonl",
                 "LD_PRELOAD=" NO_MEMORY_AFTER_NAMING,
                 "CONVERT_TEST_NO_MEMORY_AFTER_NAMES=" + std::to_string(names),
                 "ASAN_OPTIONS=verify_asan_link_order=0"};
      const ProgramResult result = run_program(run);
      EXPECT_EQ(result.exit_code, 9);
      EXPECT_EQ(result.errors, "retconvert: cannot go on: Cannot allocate memory\n");
      EXPECT_GE(replaced_returns(dir, earlier).size(), static_cast<std::size_t>(names));
      expect_every_replaced_return_told(dir, earlier, result);
      if (replacing) {
        EXPECT_EQ(outputs(dir).size(), 20u) << "a temporary file is left";
      }
      for (const auto& [name, bytes] : outputs(dir)) EXPECT_NE(name[0], '.') << name;
    }
  }
}

// The flushes of a batch run on a thread of their own while the returns
// behind them are converted, renamed and told on the main one: an ending
// signal or a kill at any point leaves each 1989 file either the earlier
// one or the whole new return. After a signal, every return replaced is told
// on the screen and in the report, and no temporary file is left; after a
// kill, the next run into the folder takes away any temporary file left.
TEST(GroupCommit, ASignalOrAKillAnywhereInABatchLeavesEachReturnOldOrWholeAndNoneUntold) {
  constexpr int kReturns = 300;
  const Bytes earlier = {1, 9, 8, 9};
  TempDir reference;
  testing_support::write_small_batch(reference, kReturns);
  ASSERT_EQ(run_program(stand_in_run(reference, false, {"-!", "-2"}, {})).exit_code, 0);
  const std::map<std::string, Bytes> converted = outputs(reference);
  ASSERT_EQ(converted.size(), static_cast<std::size_t>(kReturns));
  for (const int signal_number : {SIGINT, SIGTERM, SIGKILL}) {
    for (const int moment : {1, 45, 170}) {
      SCOPED_TRACE("signal " + std::to_string(signal_number) + " after " + std::to_string(moment));
      TempDir dir;
      testing_support::write_small_batch(dir, kReturns);
      for (const auto& [name, bytes] : converted) dir.write("out/" + name, earlier);
      // Slow renames, so that the signal comes while the batch runs: a group
      // renames many returns at once, and a loaded machine may take tenths
      // of a second to see the 170th.
      ProgramRun run =
          stand_in_run(dir, true, {"-!", "-2"},
                       {"CONVERT_REPORT=" + dir / "report.jsonl", "CONVERT_TEST_SLOW_NAMING_MS=5"});
      const ProgramResult result =
          signalled_once_replaced(run, dir, earlier, signal_number, moment);
      ASSERT_EQ(result.signal, signal_number) << "the batch ended before the signal came";
      for (const auto& [name, bytes] : outputs(dir)) {
        if (name[0] == '.') {
          EXPECT_EQ(signal_number, SIGKILL) << "a temporary file is left: " << name;
          continue;
        }
        EXPECT_TRUE(bytes == earlier || bytes == converted.at(name)) << name;
      }
      if (signal_number == SIGKILL) {
        ASSERT_EQ(run_program(stand_in_run(dir, true, {"-!", "-2"}, {})).exit_code, 0);
        EXPECT_EQ(outputs(dir), converted) << "the next run left a temporary file or a return";
        continue;
      }
      expect_every_replaced_return_told(dir, earlier, result);
    }
  }
}

// Each return that waits holds its file and its directory open: under a low
// limit of open files the group must stay small enough that no return fails
// to be created where one at a time none does.
TEST(GroupCommit, ALowLimitOfOpenFilesGivesTheSameBatchAsOneAtATime) {
  std::map<std::string, Bytes> written[2];
  std::string shown[2];
  for (const bool grouped : {true, false}) {
    TempDir dir;
    testing_support::write_small_batch(dir, 60);
    ProgramRun run;
    run.program = "/bin/sh";
    run.args = {"-c", std::string("ulimit -n 30 && exec '") + CONVERT_BINARY + "' -! -2 -AA: -CB:"};
    run.cwd = dir.path();
    run.env = {"CONVERT_DRIVE_A=" + dir / "in", "CONVERT_DRIVE_B=" + dir / "out",
               std::string("CONVERT_GROUP_COMMIT=") + (grouped ? "1" : "0")};
    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.exit_code, 0) << (grouped ? "grouped\n" : "one at a time\n") << result.output;
    written[grouped] = outputs(dir);
    shown[grouped] = result.output;
  }
  EXPECT_EQ(written[true].size(), 60u);
  EXPECT_EQ(written[true], written[false]);
  EXPECT_EQ(shown[true], shown[false]);
}

}  // namespace
