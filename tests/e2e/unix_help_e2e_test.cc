// --help and --version from the built program: answered on standard output
// before the screen, the keyboard or any return file is touched.
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/run_program.h"
#include "tests/support/return_text_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::run_program;
using testing_support::small_return;
using testing_support::TempDir;

// A run in a directory of 1988 returns on C: and A:, by default with the
// terminal renderer forced, so that any screen output would show as escape
// bytes.
ProgramResult run_among_returns(const TempDir& dir, std::vector<std::string> args,
                                const std::string& screen = "terminal") {
  dir.write("MYTAX.R88", small_return(1));
  dir.make_dir("floppy");
  dir.write("floppy/SMITH.R88", small_return(2));
  ProgramRun run;
  run.program = CONVERT_BINARY;
  run.args = std::move(args);
  run.cwd = dir.path();
  run.env = {"CONVERT_SCREEN=" + screen, "CONVERT_DRIVE_A=" + (dir / "floppy")};
  run.input = "y";
  return run_program(run);
}

TEST(UnixHelpProgram, HelpAndVersionAnywhereAnswerOnStandardOutputAndConvertNothing) {
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } cases[] = {
      {{"--help"}, "Usage: retconvert "},
      {{"-!", "-2", "-AA:", "--help"}, "Usage: retconvert "},
      {{"-2", "--version", "-AA:"}, "retconvert "},
      {{"MYTAX", "--help"}, "Usage: retconvert "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const ProgramResult result = run_among_returns(dir, c.args);
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.output.rfind(c.first_line, 0), 0u) << result.output;
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Varnel"), std::string::npos);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"MYTAX.R88", "floppy"}));
    EXPECT_EQ(dir.list("floppy"), (std::vector<std::string>{"SMITH.R88"}));
  }
}

TEST(UnixHelpProgram, VersionIsOneLine) {
  TempDir dir;
  const ProgramResult result = run_among_returns(dir, {"--version"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_TRUE(std::regex_match(result.output, std::regex("retconvert [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << result.output;
}

TEST(UnixHelpProgram, HelpNamesTheManualAndTheExitCodes) {
  TempDir dir;
  const ProgramResult result = run_among_returns(dir, {"--help"});
  EXPECT_NE(result.output.find("man retconvert"), std::string::npos);
  EXPECT_NE(result.output.find("\n  255  "), std::string::npos);
}

// Only the exact arguments are Unix ones; anything else behind a dash is a
// conversion option, refused after the banner, and no file is written.
TEST(UnixHelpProgram, ACloseMissIsADosConversionOption) {
  for (const char* miss : {"--HELP", "-help", "--help=x", "--versions"}) {
    TempDir dir;
    SCOPED_TRACE(miss);
    const ProgramResult result = run_among_returns(dir, {"-!", miss}, "text");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.output.find("Invalid conversion option. Must be -1 or -2"), std::string::npos)
        << result.output;
    EXPECT_EQ(result.output.find("Usage: retconvert"), std::string::npos);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"MYTAX.R88", "floppy"}));
  }
}

}  // namespace
