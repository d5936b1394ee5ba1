// The retfile command as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/e2e/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::run_program;
using testing_support::TempDir;

ProgramResult retfile(const TempDir& dir, std::vector<std::string> args) {
  ProgramRun run;
  run.program = RETFILE_BINARY;
  run.args = std::move(args);
  run.cwd = dir.path();
  return run_program(run);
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

}  // namespace
