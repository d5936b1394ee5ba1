// Faults and hostile input against the built program: interrupts, files
// that vanish, huge returns, damaged batches, command lines that try to
// leave their drives, and data that must never reach the terminal as
// control sequences.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "tests/e2e/run_program.h"
#include "tests/support/damaged_returns.h"
#include "tests/support/return_builder.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Bytes;
using testing_support::Form;
using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::ReturnBuilder;
using testing_support::run_program;
using testing_support::TempDir;

using testing_support::small_return;

// A return of about `megabytes` MB: one Form 1040 and its lines.
Bytes return_of_size(double megabytes) {
  ReturnBuilder b;
  b.standard_start().form(Form{});
  const std::string text(92, 'x');
  const auto lines = static_cast<long>(megabytes * 1024 * 1024 / 100);
  for (long i = 0; i < lines; ++i) b.text(static_cast<std::uint16_t>(i % 20), text);
  return b.bytes();
}

ProgramRun convert_run(const TempDir& dir, std::vector<std::string> args) {
  ProgramRun run;
  run.program = CONVERT_BINARY;
  run.args = std::move(args);
  run.cwd = dir.path();
  run.timeout_s = 120;
  return run;
}

bool has_temporary(const TempDir& dir) {
  for (const std::string& name : dir.list()) {
    if (name.size() > 4 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0)
      return true;
  }
  return false;
}

TEST(Faults, AnInterruptedConversionLeavesTheEarlierReturnAndNoTemporaryFile) {
  TempDir dir;
  dir.write("BIG.R88", return_of_size(100));
  for (int signal_number : {SIGINT, SIGTERM}) {
    dir.write("BIG.R89", {1, 9, 8, 9});
    ProgramRun run = convert_run(dir, {"-!", "-2"});
    run.signal_to_send = signal_number;
    run.signal_when = [&] { return has_temporary(dir); };
    const ProgramResult result = run_program(run);
    ASSERT_EQ(result.signal, signal_number) << "the conversion ended before the signal came";
    EXPECT_EQ(dir.read("BIG.R89"), (Bytes{1, 9, 8, 9}));
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"BIG.R88", "BIG.R89"}));
  }
}

TEST(Faults, ALeftoverOfAKilledRunIsTakenAwayByTheNextRun) {
  TempDir dir;
  dir.write("BIG.R88", return_of_size(100));
  dir.write("BIG.R89", {4});
  ProgramRun run = convert_run(dir, {"-!", "-2"});
  run.signal_to_send = SIGKILL;
  run.signal_when = [&] { return has_temporary(dir); };
  ASSERT_EQ(run_program(run).signal, SIGKILL);
  EXPECT_TRUE(has_temporary(dir));
  EXPECT_EQ(dir.read("BIG.R89"), Bytes{4});
  // The directory search never sees it, and writing the same return again
  // takes it away.
  const ProgramResult next = run_program(convert_run(dir, {"-!", "-2"}));
  EXPECT_EQ(next.exit_code, 0) << next.output;
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"BIG.R88", "BIG.R89"}));
}

TEST(Faults, AReturnThatVanishesBeforeItsTurnIsReportedAndTheBatchGoesOn) {
  TempDir dir;
  dir.write("A.R88", return_of_size(60));
  dir.write("B.R88", small_return());
  dir.write("C.R88", small_return());
  ProgramRun run = convert_run(dir, {"-!", "-2"});
  // While A converts, B goes away.
  run.signal_when = [&] {
    if (has_temporary(dir)) ::unlink((dir / "B.R88").c_str());
    return false;
  };
  run.signal_to_send = SIGCONT;
  const ProgramResult result = run_program(run);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.output.find(" Cannot open 1988 tax return:\n C:\\B.R88\n"), std::string::npos)
      << result.output;
  EXPECT_TRUE(dir.exists("A.R89"));
  EXPECT_FALSE(dir.exists("B.R89"));
  EXPECT_TRUE(dir.exists("C.R89"));
}

TEST(Faults, AHugeReturnConvertsInTheSameMemoryAsASmallOne) {
  TempDir dir;
  dir.make_dir("small");
  dir.make_dir("huge");
  dir.write("small/A.R88", return_of_size(0.01));
  dir.write("huge/A.R88", return_of_size(100));
  const ProgramResult small = run_program(convert_run(dir, {"-!", "-2", "-ASMALL", "-CSMALL"}));
  const ProgramResult huge = run_program(convert_run(dir, {"-!", "-2", "-AHUGE", "-CHUGE"}));
  ASSERT_EQ(small.exit_code, 0);
  ASSERT_EQ(huge.exit_code, 0);
  EXPECT_GT(dir.read("huge/A.R89").size(), 100u * 1000 * 1000);
  EXPECT_LE(huge.max_rss_kb, small.max_rss_kb + 256) << small.max_rss_kb << " KiB for 10 KB";
}

TEST(Faults, A1988FileChangedBetweenThePassesGivesTenAndWritesNothing) {
  // Larger than what one read of the file buffers, so that pass 2 reads it
  // again from the disk.
  const Bytes big = return_of_size(4);
  for (const char* change : {"cut", "rewrite"}) {
    TempDir dir;
    dir.write("BIG.R88", big);
    // Written long ago: a rewrite shows in the time however fast it comes.
    const struct timespec long_ago[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "BIG.R88").c_str(), long_ago, 0), 0);
    dir.write("BIG.R89", {1, 9, 8, 9});
    ProgramRun run = convert_run(dir, {"-!", "-2"});
    run.env = {"LD_PRELOAD=" CHANGE_AT_SEEK,
               "CONVERT_TEST_CHANGE=" + std::string(change) + ":" + (dir / "BIG.R88"),
               "ASAN_OPTIONS=verify_asan_link_order=0"};
    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.exit_code, 10) << change << "\n" << result.output << result.errors;
    EXPECT_NE(result.output.find(" Cannot read 1988 tax return:\n C:\\BIG.R88\n"),
              std::string::npos)
        << change << "\n"
        << result.output;
    EXPECT_EQ(dir.read("BIG.R89"), (Bytes{1, 9, 8, 9})) << change;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"BIG.R88", "BIG.R89"})) << change;
    // The change did happen, between the passes.
    const Bytes now = dir.read("BIG.R88");
    EXPECT_NE(now, big) << change;
  }
  // Unchanged, the same file converts.
  TempDir dir;
  dir.write("BIG.R88", big);
  ProgramRun run = convert_run(dir, {"-!", "-2"});
  run.env = {"LD_PRELOAD=" CHANGE_AT_SEEK, "ASAN_OPTIONS=verify_asan_link_order=0"};
  EXPECT_EQ(run_program(run).exit_code, 0);
  EXPECT_TRUE(dir.exists("BIG.R89"));
}

TEST(Faults, DamagedAndSoundReturnsAlternateInOneBatch) {
  TempDir dir;
  std::vector<std::string> damaged;
  int index = 0;
  for (auto& [name, builder] : testing_support::damaged_returns()) {
    char sound[32];
    char bad[32];
    std::snprintf(sound, sizeof sound, "R%03dA.R88", index);
    std::snprintf(bad, sizeof bad, "R%03dB.R88", index);
    dir.write(sound, small_return());
    dir.write(bad, builder.bytes());
    damaged.push_back(bad);
    ++index;
  }
  const ProgramResult result = run_program(convert_run(dir, {"-2"}));
  EXPECT_EQ(result.exit_code, 10);  // the last file of the batch is a damaged one
  for (int i = 0; i < index; ++i) {
    char sound[32];
    char bad[32];
    std::snprintf(sound, sizeof sound, "R%03dA.R89", i);
    std::snprintf(bad, sizeof bad, "R%03dB", i);
    EXPECT_TRUE(dir.exists(sound)) << sound;
    EXPECT_FALSE(dir.exists(std::string(bad) + ".R89")) << bad;
    EXPECT_NE(
        result.output.find(" 1988 tax return is damaged:\n C:\\" + std::string(bad) + ".R88\n"),
        std::string::npos)
        << bad;
  }
  // A sound return last gives 0.
  dir.write("Z.R88", small_return());
  EXPECT_EQ(run_program(convert_run(dir, {"-!", "-2"})).exit_code, 0);
}

TEST(Faults, HostileCommandLinesTouchNothingOutsideTheirDrives) {
  TempDir dir;
  dir.make_dir("drive/tax");
  dir.make_dir("outside");
  dir.write("drive/tax/A.R88", small_return());
  dir.write("outside/SECRET.R88", small_return());
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "drive/away").c_str()), 0);
  const std::string outside = dir / "outside";
  const struct {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{"-!", "-2", "-A..\\OUTSIDE"}, 2},  // ".." stops at the root of C:
      {{"-!", "-2", "-A..\\..\\..\\..\\"}, 6},
      {{"-!", "-2", "-A" + outside}, 2},  // a host path is a DOS path on C:
      {{"-!", "-2", "-AAWAY"}, 2},        // a link out of the drive is not there
      {{"-!", "-2", "-AC:\\TAX", "-C..\\OUTSIDE"}, 3},
      {{"-!", "-2", "-AC:\\TAX", "-CAWAY"}, 3},
      {{"-!", "-2", "-AC:\\TAX", "-BA", "-D..\\..\\OUTSIDE\\X"}, 8},  // no C:\OUTSIDE
      {{"-!", "-2", "-A" + std::string(200, 'A')}, 2},
      {{"-!", "-2", "-AC:\\TAX", "-C" + std::string(200, 'C')}, 3},
      {{"-!", "-2", "-B" + std::string(200, 'B')}, 255},
      {{"-!", "-2", "-AC:\\TAX", "-B\xe9\xff.R88"}, 6},
      {{""}, 255},
      {{"-!", "-2", "", "-AC:\\TAX"}, 255},
  };
  for (const auto& c : cases) {
    ProgramRun run = convert_run(dir, c.args);
    run.env = {"CONVERT_DRIVE_C=" + (dir / "drive")};
    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.args.back() << "\n" << result.output;
    EXPECT_EQ(dir.list("outside"), std::vector<std::string>{"SECRET.R88"}) << c.args.back();
  }
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"drive", "outside"}));
}

TEST(Faults, AReaderOfTheLinesThatGoesAwayDoesNotStopTheBatch) {
  TempDir dir;
  for (int i = 0; i < 40; ++i) dir.write("T" + std::to_string(i) + ".R88", small_return());
  ProgramRun run;
  run.program = "/bin/bash";
  run.args = {"-c",
              std::string("'") + CONVERT_BINARY + "' -2 </dev/null | true; echo ${PIPESTATUS[0]}"};
  run.cwd = dir.path();
  const ProgramResult result = run_program(run);
  EXPECT_EQ(result.output, "0\n");
  EXPECT_TRUE(dir.exists("T39.R89"));
  EXPECT_FALSE(has_temporary(dir));
}

TEST(Faults, DataNeverReachesTheTerminalAsControlSequences) {
  TempDir dir;
  dir.write("A.R88", small_return());
  ProgramRun run = convert_run(dir, {"-!", "-2", "-BA", "-D\x1b]0;owned\x07\x1b[2J\xe9\x9b"});
  run.env = {"CONVERT_SCREEN=terminal"};
  const ProgramResult result = run_program(run);
  EXPECT_EQ(result.exit_code, 8);
  // Take away the sequences the renderer itself sends: cursor moves,
  // colours, and the question for the cursor position.
  const std::string rest = std::regex_replace(result.output, std::regex("\x1b\\[[0-9;]*[Hmn]"), "");
  for (char c : rest) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_TRUE(byte >= 0x20 || c == '\r' || c == '\n') << "control byte " << int(byte);
  }
  // The data shows as the PC shows it: ESC as an arrow, BEL as a dot.
  EXPECT_NE(rest.find("←]0;OWNED•←[2J"), std::string::npos) << rest;
}

}  // namespace
