// What a drive letter is on Windows, run under wine with drives of the
// test's own choosing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/pc/dos_name.h"
#include "tests/e2e/run_program.h"
#include "tests/support/return_text_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::run_program;
using testing_support::small_return;
using testing_support::TempDir;

// A wine prefix of one test's own, whose drive letters lead where the test
// says, as Windows has a disk under each. It shares the Windows folder of
// the tests' prefix and copies its registry, so that wine sets up nothing;
// C: and Z: (all of the host) are as there. Its wine server and wine's
// own services stay up for the test's runs, started with nothing to hold
// a run's output open, and are ended with it.
class WinePrefix {
 public:
  explicit WinePrefix(const std::map<char, std::string>& drives) {
    namespace fs = std::filesystem;
    const char* tests_prefix = std::getenv("WINEPREFIX");
    // The windows preset sets it, and the tests' fixture has made it.
    if (tests_prefix == nullptr) throw std::runtime_error("WINEPREFIX is not set");
    const fs::path shared = tests_prefix;
    const fs::path prefix = dir_.path();
    for (const char* file : {"system.reg", "user.reg", "userdef.reg", ".update-timestamp"}) {
      fs::copy_file(shared / file, prefix / file);
    }
    fs::create_symlink(fs::canonical(shared / "drive_c"), prefix / "drive_c");
    fs::create_directory(prefix / "dosdevices");
    fs::create_symlink("../drive_c", prefix / "dosdevices" / "c:");
    fs::create_symlink("/", prefix / "dosdevices" / "z:");
    for (const auto& [letter, folder] : drives) {
      const char device[] = {static_cast<char>(letter - 'A' + 'a'), ':', '\0'};
      fs::create_symlink(folder, prefix / "dosdevices" / device);
    }
    EXPECT_EQ(quietly("'" WINESERVER "' -p30"), 0);
    EXPECT_EQ(quietly("'" CONVERT_BINARY "' --version"), 0);
  }
  ~WinePrefix() {
    // Ends the server, which ends the services; then waits until it has.
    quietly("'" WINESERVER "' -k");
    EXPECT_EQ(quietly("'" WINESERVER "' -w"), 0);
    // The server's folder in the temporary directory, made for this prefix
    // alone and named in its file "wineserver", would stay behind.
    std::error_code error;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
    std::ifstream named(dir_ / "wineserver");
    std::string folder;
    if (!error && std::getline(named, folder) && folder.starts_with("wine-") &&
        folder.find('/') == std::string::npos) {
      std::filesystem::remove_all(temporary / folder, error);
    }
  }
  WinePrefix(const WinePrefix&) = delete;
  WinePrefix& operator=(const WinePrefix&) = delete;

  std::string setting() const { return "WINEPREFIX=" + dir_.path(); }

 private:
  int quietly(const std::string& command) const {
    const std::string line =
        "WINEPREFIX='" + dir_.path() + "' " + command + " </dev/null >/dev/null 2>&1";
    return std::system(line.c_str());
  }

  TempDir dir_;
};

// One run of retconvert in a folder, on the drives Windows has.
struct DriveCase {
  const char* what;
  std::string where;  // the folder it runs in, below the test's own
  std::vector<std::string> args;
  std::vector<std::string> env;
  int exit_code;
  std::string shown;      // a line of its screen
  std::string converted;  // the folder, below the test's own, that has MYTAX.R89
};

// A letter is that Windows drive and the current directory the real one:
// a batch converts where it is started, its paths run from the drive's root
// through our own aliases, and a drive's own current directory (the Command
// Prompt keeps one for each) is where a path on it without a root starts.
// Where DOS cannot name the way from the root (a hidden folder, or too deep
// to leave room for a name in 69 characters), the drive is that folder
// itself. A letter Windows lacks is no drive; CONVERT_DRIVE_X still makes a
// letter a folder, and one that names the working directory the current
// drive.
TEST(WindowsDrives, ALetterIsTheWindowsDriveAndTheCurrentDirectoryTheRealOne) {
  TempDir dir;
  const std::string tax = host::assign_dos_names({"Tax Returns"})[0];
  std::string deep = "deep";
  for (int level = 0; level < 7; ++level) deep += "/folder" + std::to_string(level) + "x";
  const WinePrefix prefix({{'Q', dir.path()}, {'R', dir / "other"}});
  const DriveCase cases[] = {
      {"started where the returns are",
       "Tax Returns/1988",
       {},
       {},
       0,
       "Converting Q:\\" + tax + "\\1988\\MYTAX.R89",
       "Tax Returns/1988"},
      {"from another drive, by the path from Q:'s root",
       "other",
       {"-AQ:\\" + tax + "\\1988", "-CQ:\\OUT"},
       {},
       0,
       "Converting Q:\\OUT\\MYTAX.R89",
       "out"},
      {"Q:'s own current directory; R:, a drive alone, its root",
       "other",
       {"-AQ:1988", "-CR:"},
       {"CONVERT_TEST_DRIVE_DIR==Q:=Q:\\Tax Returns"},
       0,
       "Converting R:\\MYTAX.R89",
       "other"},
      {"Q:'s own current directory gone: a path from its root",
       "other",
       {"-AQ:\\" + tax + "\\1988", "-CR:"},
       {"CONVERT_TEST_DRIVE_DIR==Q:=Q:\\gone"},
       0,
       "Converting R:\\MYTAX.R89",
       "other"},
      {"Q:'s own current directory gone: a path from it, never from the root",
       "other",
       {"-AQ:" + tax + "\\1988", "-CR:"},
       {"CONVERT_TEST_DRIVE_DIR==Q:=Q:\\gone"},
       2,
       "Invalid -A parameter (drive for 1988 returns).",
       ""},
      {"a letter Windows lacks",
       "other",
       {"-AY:"},
       {},
       2,
       "Invalid -A parameter (drive for 1988 returns).",
       ""},
      {"below a hidden folder",
       ".hidden/1988",
       {},
       {},
       0,
       "Converting Q:\\MYTAX.R89",
       ".hidden/1988"},
      {"too deep to name a return", deep, {}, {}, 0, "Converting Q:\\MYTAX.R89", deep},
      {"a setting makes Q: a folder, and one the folder the run is in",
       "out",
       {"-AQ:"},
       {"CONVERT_DRIVE_Q=Z:" + (dir / "Tax Returns/1988"), "CONVERT_DRIVE_C=Z:" + (dir / "out")},
       0,
       "Converting C:\\MYTAX.R89",
       "out"},
  };
  for (const DriveCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.path());
    for (const char* folder : {"Tax Returns/1988", "other", "out", ".hidden/1988"}) {
      std::filesystem::create_directories(dir / folder);
    }
    std::filesystem::create_directories(dir / deep);
    for (const char* folder : {"Tax Returns/1988", ".hidden/1988"}) {
      dir.write(std::string(folder) + "/mytax.r88", small_return());
    }
    dir.write(deep + "/mytax.r88", small_return());
    ProgramRun run;
    run.program = CONVERT_BINARY;
    run.args = {"-!", "-2"};
    run.args.insert(run.args.end(), c.args.begin(), c.args.end());
    run.cwd = dir / c.where;
    run.env = c.env;
    run.env.push_back(prefix.setting());
    run.env.push_back("CONVERT_TEST_WINDOWS_DRIVES=1");
    const ProgramResult result = run_program(run);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_NE(result.output.find(c.shown), std::string::npos) << result.output;
    if (!c.converted.empty()) {
      EXPECT_TRUE(dir.exists(c.converted + "/MYTAX.R89")) << result.output;
    }
  }
}

// The report names the drives the run used and no other: a Windows drive
// no path named (an empty floppy drive, a network drive) is not looked at.
TEST(WindowsDrives, TheReportNamesOnlyTheDrivesTheRunUsed) {
  TempDir dir;
  dir.write("mytax.r88", small_return());
  const WinePrefix prefix({{'Q', dir.path()}});
  ProgramRun run;
  run.program = CONVERT_BINARY;
  run.args = {"-!", "-2"};
  run.cwd = dir.path();
  run.env = {prefix.setting(), "CONVERT_TEST_WINDOWS_DRIVES=1", "CONVERT_REPORT=-"};
  const ProgramResult result = run_program(run);
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.errors.find(R"("drives":{"Q":"Q:/"})"), std::string::npos) << result.errors;
}

// retfile plan tells why a folder is refused from the same drives: a path
// without a root starts at its drive's current directory there too.
TEST(WindowsDrives, ThePlanLooksForAFolderWhereRetconvertWould) {
  TempDir dir;
  std::filesystem::create_directories(dir / "Tax Returns");
  std::filesystem::create_directories(dir / "other");
  const WinePrefix prefix({{'Q', dir.path()}, {'R', dir / "other"}});
  ProgramRun run;
  run.program = RETFILE_BINARY;
  run.args = {"plan", "-2", "-AQ:1989"};
  run.cwd = dir / "other";
  run.env = {prefix.setting(), "CONVERT_TEST_WINDOWS_DRIVES=1",
             "CONVERT_TEST_DRIVE_DIR==Q:=Q:\\Tax Returns"};
  const ProgramResult result = run_program(run);
  EXPECT_EQ(result.exit_code, 1) << result.errors;
  const std::string tax = host::assign_dos_names({"Tax Returns"})[0];
  EXPECT_NE(result.errors.find("there is no folder 1989 in Q:\\" + tax + " (Q:/Tax Returns)"),
            std::string::npos)
      << result.errors;
  // A current directory that is no folder now is told as such.
  run.env.back() = "CONVERT_TEST_DRIVE_DIR==Q:=Q:\\gone";
  const ProgramResult gone = run_program(run);
  EXPECT_EQ(gone.exit_code, 1) << gone.errors;
  for (const char* told : {"the current directory of drive Q: (Q:\\gone",
                           ") is no folder now: start -A at the drive's root, as -AQ:\\\n"}) {
    EXPECT_NE(gone.errors.find(told), std::string::npos) << gone.errors;
  }
}

// --help tells the drives of Windows, not those of Linux.
TEST(WindowsDrives, TheHelpTellsThatALetterIsTheWindowsDrive) {
  TempDir dir;
  ProgramRun run;
  run.program = CONVERT_BINARY;
  run.args = {"--help"};
  run.cwd = dir.path();
  const ProgramResult result = run_program(run);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.output.find("A letter is that Windows drive"), std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("C: is the directory retconvert was started in"), std::string::npos)
      << result.output;
}

}  // namespace
