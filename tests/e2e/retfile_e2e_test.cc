// The retfile command as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/run_program.h"
#include "tests/support/return_builder.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::Form;
using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::ReturnBuilder;
using testing_support::run_program;
using testing_support::TempDir;

ProgramResult retfile(const TempDir& dir, std::vector<std::string> args) {
  ProgramRun run;
  run.program = RETFILE_BINARY;
  run.args = std::move(args);
  run.cwd = dir.path();
  run.timeout_s = 120;
  return run_program(run);
}

// A Form 1040 with ten schedules below it, their lines making about
// `megabytes` MB.
std::vector<unsigned char> return_of_megabytes(double megabytes) {
  ReturnBuilder b;
  b.standard_start().form(Form{});
  const std::string text(60, 'x');
  const auto lines = static_cast<long>(megabytes * 1024 * 1024 / 68 / 10);
  for (std::uint8_t schedule = 1; schedule <= 10; ++schedule) {
    b.form(Form{.type = 3,
                .instance = schedule,
                .parent_type = 1,
                .parent_instance = 1,
                .parent_line = 20});
    for (long i = 0; i < lines; ++i) b.text(static_cast<std::uint16_t>(i % 40), text);
  }
  return b.bytes();
}

TEST(RetfileProgram, HelpAndUsageErrors) {
  TempDir dir;
  const ProgramResult help = retfile(dir, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.output.find("usage: retfile COMMAND"), std::string::npos);
  const ProgramResult dump_help = retfile(dir, {"dump", "--help"});
  EXPECT_EQ(dump_help.exit_code, 0);
  EXPECT_NE(dump_help.output.find("usage: retfile dump FILE"), std::string::npos);
  for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                               {"frobnicate"},
                                               {"dump"},
                                               {"dump", "X.TXT"},
                                               {"make", "a"},
                                               {"dump", "A.R88", "--year", "1990"},
                                               {"explain", "A.R88", "-3"}}) {
    const ProgramResult r = retfile(dir, args);
    EXPECT_NE(r.exit_code, 0) << (args.empty() ? "" : args[0]);
    EXPECT_TRUE(r.output.empty());
    EXPECT_NE(r.errors.find("retfile"), std::string::npos);
  }
}

TEST(RetfileProgram, ADirectoryOrAMissingFileCannotBeRead) {
  TempDir dir;
  dir.make_dir("D.R88");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"dump", "D.R88"},
                                               {"tree", "D.R88"},
                                               {"explain", "D.R88"},
                                               {"make", "D.R88", "OUT.R88"},
                                               {"dump", "NONE.R88"},
                                               {"explain", "NONE.R88"}}) {
    const ProgramResult r = retfile(dir, args);
    EXPECT_EQ(r.exit_code, 1) << args[0] << " " << args[1];
    EXPECT_EQ(r.output, "") << args[0] << " " << args[1];
    EXPECT_EQ(r.errors, "retfile: cannot read " + args[1] + "\n") << args[0] << " " << args[1];
  }
}

TEST(RetfileProgram, MakeRefusesAMistakeAndWritesNothing) {
  TempDir dir;
  dir.write("bad.txt", std::vector<unsigned char>{'f', 'o', 'r', 'm', ' ', 'x', '=', '1', '\n'});
  const ProgramResult r = retfile(dir, {"make", "bad.txt", "OUT.R88"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.errors, "bad.txt:1: unknown field \"x\" for form\n");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"bad.txt"});
}

TEST(RetfileProgram, MakeFollowsNoLinkAtItsTemporaryNames) {
  TempDir dir;
  dir.make_dir("out");
  const std::vector<unsigned char> secret = {'K', 'E', 'E', 'P'};
  dir.write("secret", secret);
  std::filesystem::create_symlink(dir / "secret", dir / "out/A.R88.tmp");
  std::filesystem::create_symlink(dir / "made-here", dir / "out/A.R88.retfile-tmp");
  const std::string text = "header\nsummary\nform form_type=1\n";
  dir.write("a.txt", std::vector<unsigned char>(text.begin(), text.end()));
  const ProgramResult r = retfile(dir, {"make", "a.txt", "out/A.R88"});
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_EQ(dir.read("secret"), secret);
  EXPECT_FALSE(dir.exists("made-here"));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "out/A.R88"));
  dir.make_dir("plain");
  ASSERT_EQ(retfile(dir, {"make", "a.txt", "plain/A.R88"}).exit_code, 0);
  EXPECT_EQ(dir.read("out/A.R88"), dir.read("plain/A.R88"));
  EXPECT_EQ(dir.list("out"), (std::vector<std::string>{"A.R88", "A.R88.retfile-tmp", "A.R88.tmp"}));
}

TEST(RetfileProgram, MakeDumpTreeAndExplain) {
  TempDir dir;
  const std::string text =
      "header\nsummary\nform form_type=1\n  line line_number=0 text=\"NAME\"\n";
  dir.write("a.txt", std::vector<unsigned char>(text.begin(), text.end()));
  ASSERT_EQ(retfile(dir, {"make", "a.txt", "A.R88"}).exit_code, 0);
  const ProgramResult dump = retfile(dir, {"dump", "A.R88"});
  EXPECT_EQ(dump.exit_code, 0);
  EXPECT_NE(dump.output.find("  line line_number=0 value_kind=1 link=0 text=\"NAME\""),
            std::string::npos);
  EXPECT_EQ(retfile(dir, {"tree", "A.R88"}).output, "form 0: type 1 instance 1, 1 line\n");
  const ProgramResult explain = retfile(dir, {"explain", "A.R88"});
  EXPECT_EQ(explain.exit_code, 0);
  EXPECT_NE(explain.output.find("Forms: 1 carried, 0 dropped. Lines: 1 carried, 0 dropped."),
            std::string::npos);
}

// Runs retfile with its output in a file and gives the last two lines of
// that: the test's own memory, which a child starts with, stays small.
ProgramResult retfile_told_into_file(const TempDir& dir, std::vector<std::string> args) {
  ProgramRun run;
  run.program = "/bin/sh";
  run.args = {"-c", "\"$0\" \"$@\" > told.txt && tail -n 2 told.txt", RETFILE_BINARY};
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.cwd = dir.path();
  run.timeout_s = 120;
  return run_program(run);
}

TEST(RetfileProgram, AHugeReturnIsToldInTheSameMemoryAsASmallOne) {
  TempDir dir;
  dir.write("SMALL.R88", return_of_megabytes(0.01));
  dir.write("HUGE.R88", return_of_megabytes(30));
  const struct {
    std::string command;
    std::string option;
    std::string huge_ends_with;
  } cases[] = {
      {"dump", "--year=1988",
       "  line line_number=19 value_kind=1 link=0 text=\"" + std::string(60, 'x') + "\"\n"},
      {"tree", "--year=1988", "  form 10: type 3 instance 10, on line 20, 46260 lines\n"},
      {"explain", "-2", "Forms: 11 carried, 0 dropped. Lines: 185040 carried, 277560 dropped.\n"},
  };
  for (const auto& c : cases) {
    const ProgramResult small = retfile_told_into_file(dir, {c.command, "SMALL.R88", c.option});
    const ProgramResult huge = retfile_told_into_file(dir, {c.command, "HUGE.R88", c.option});
    ASSERT_EQ(small.exit_code, 0) << c.command << small.errors;
    ASSERT_EQ(huge.exit_code, 0) << c.command << huge.errors;
    EXPECT_TRUE(huge.output.ends_with(c.huge_ends_with)) << c.command << "\n" << huge.output;
    EXPECT_LE(huge.max_rss_kb, small.max_rss_kb + 1024)
        << c.command << ": " << small.max_rss_kb << " KiB for 10 KB";
  }
}

}  // namespace
