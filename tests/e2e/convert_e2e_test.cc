// The built program on real files: batches, read-only files, full disks and
// mapped drives, seen as a user sees them.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/run_program.h"
#include "tests/support/return_text_fixture.h"
#include "tests/support/temp_dir.h"
#include "tools/retfile/return_text.h"

namespace {

using testing_support::Bytes;
using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::run_program;
using testing_support::TempDir;

using testing_support::small_return;

// A 1989 return as retfile dumps it.
std::string dump_of(const Bytes& file_1989) {
  return retfile::dump_text(file_1989, retfile::Year::y1989);
}

// The dump of what small_return(amount) becomes.
std::string small_return_1989(int amount) {
  return testing_support::dump_1989(
      "header\nsummary\nform form_type=1\n  line line_number=0 amount=" + std::to_string(amount) +
      "\n");
}

// A return with many lines, big enough to fill a small disk.
Bytes large_return(int lines) {
  return testing_support::return_of_runs(
      {{"form form_type=1\n"},
       {"  line line_number=0 text=\"" + std::string(100, 'x') + "\"\n", lines}});
}

ProgramResult convert_in(const TempDir& dir, std::vector<std::string> args,
                         std::vector<std::string> env = {}) {
  ProgramRun run;
  run.program = CONVERT_BINARY;
  run.args = std::move(args);
  run.cwd = dir.path();
  run.env = std::move(env);
  return run_program(run);
}

int count_of(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

TEST(ConvertProgram, ConvertsABatchOfThreeBesideThemselves) {
  TempDir dir;
  dir.write("ALPHA.R88", small_return(1));
  dir.write("beta.r88", small_return(2));
  dir.write("Gamma.R88", small_return(3));
  dir.write("notes.txt", {1, 2, 3});
  const ProgramResult result = convert_in(dir, {});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"ALPHA.R88", "ALPHA.R89", "BETA.R89", "GAMMA.R89",
                                                  "Gamma.R88", "beta.r88", "notes.txt"}));
  // The banner, the key wait answered by the end of the input, three files.
  EXPECT_NE(result.output.find("Varnel(tm) Conversion Utility (1988 -> 1989)"), std::string::npos);
  EXPECT_NE(result.output.find("Press any key when your 1988 data disk is ready......"),
            std::string::npos);
  EXPECT_EQ(count_of(result.output, " Converting... C:\\"), 3) << result.output;
  EXPECT_NE(result.output.find(" Converting... C:\\GAMMA.R89"), std::string::npos);
  EXPECT_EQ(dump_of(dir.read("BETA.R89")), small_return_1989(2));
}

TEST(ConvertProgram, TheLastFileDecidesTheExitCode) {
  TempDir dir;
  dir.write("A.R88", small_return());
  dir.write("B.R88", small_return());
  dir.write("B.R89", {7, 7});
  ::chmod((dir / "B.R89").c_str(), 0444);
  const ProgramResult result = convert_in(dir, {"-!", "-2"});
  EXPECT_EQ(result.exit_code, 8);
  EXPECT_NE(result.output.find(" Cannot open 1989 tax return:\n C:\\B.R89\n"), std::string::npos)
      << result.output;
  EXPECT_EQ(dir.read("B.R89"), (Bytes{7, 7}));
  EXPECT_TRUE(dir.exists("A.R89"));
}

TEST(ConvertProgram, AReadOnly1988ReturnConverts) {
  TempDir dir;
  dir.write("A.R88", small_return());
  ::chmod((dir / "A.R88").c_str(), 0444);
  const ProgramResult result = convert_in(dir, {"-!", "-2"});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_TRUE(dir.exists("A.R89"));
}

TEST(ConvertProgram, AnExistingReturnIsReplacedUnderItsOwnName) {
  TempDir dir;
  dir.write("a.r88", small_return());
  dir.write("a.r89", {1});
  ::chmod((dir / "a.r89").c_str(), 0640);
  EXPECT_EQ(convert_in(dir, {"-!", "-2"}).exit_code, 0);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"a.r88", "a.r89"}));
  EXPECT_EQ(dir.read("a.r89").size(), 41u + 3949u + 47u + 11u);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "a.r89").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(ConvertProgram, MappedDrives) {
  TempDir dir;
  dir.make_dir("floppy/tax");
  dir.make_dir("hard");
  dir.write("floppy/tax/mytax.r88", small_return());
  const ProgramResult result =
      convert_in(dir, {"-!", "-2", "-AA:\\TAX", "-CB:"},
                 {"CONVERT_DRIVE_A=" + (dir / "floppy"), "CONVERT_DRIVE_B=" + (dir / "hard")});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_EQ(dir.list("hard"), std::vector<std::string>{"MYTAX.R89"});
  EXPECT_NE(result.output.find("Converting B:\\MYTAX.R89"), std::string::npos) << result.output;

  // Z:, the last letter, is mapped like any other.
  dir.make_dir("last");
  const ProgramResult last =
      convert_in(dir, {"-!", "-2", "-AA:\\TAX", "-CZ:"},
                 {"CONVERT_DRIVE_A=" + (dir / "floppy"), "CONVERT_DRIVE_Z=" + (dir / "last")});
  EXPECT_EQ(last.exit_code, 0) << last.output;
  EXPECT_EQ(dir.list("last"), std::vector<std::string>{"MYTAX.R89"});

  // A drive that is not mapped does not exist (on Windows, neither is it a
  // drive of the system's: wine has C: and Z:).
  for (const char* drive : {"-AD:", "-AY:"}) {
    const ProgramResult unmapped = convert_in(dir, {"-!", "-2", drive});
    EXPECT_EQ(unmapped.exit_code, 2) << drive;
    EXPECT_NE(unmapped.output.find("Invalid -A parameter (drive for 1988 returns)."),
              std::string::npos)
        << drive;
  }
}

TEST(ConvertProgram, ScriptsGetAPlainTranscriptOfEveryLine) {
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 10; i < 40; ++i) {
    names.push_back("TAX" + std::to_string(i) + ".R88");
    dir.write(names.back(), small_return());
  }
  const ProgramResult result = convert_in(dir, {"-2"});
  ASSERT_EQ(result.exit_code, 0);
  // The banner's first line is empty: no row is written before the second.
  std::string expected =
      " Varnel(tm) Conversion Utility (1988 -> 1989)\n"
      " Copyright (c) 1989 Varnel Software.  All rights reserved.\n"
      "\n"
      " Press any key when your 1988 data disk is ready......\n"
      "\n";
  for (int i = 10; i < 40; ++i) expected += " Converting... C:\\TAX" + std::to_string(i) + ".R89\n";
  EXPECT_EQ(result.output, expected);
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos);
}

TEST(ConvertProgram, NoMatchingReturn) {
  TempDir dir;
  const ProgramResult result = convert_in(dir, {"-!", "-2"});
  EXPECT_EQ(result.exit_code, 6);
  EXPECT_EQ(result.output, " 1988 tax return file not found.\n");
}

// A disk that fills while a return is written, as it is written in place
// or, once it passes its first 8 MB, on a thread of its own.
TEST(ConvertProgram, AFullDiskGivesNineAndKeepsTheEarlierReturn) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root: the full disk is a small tmpfs that only root can mount";
  }
  const struct {
    const char* disk_size;
    int lines;  // of about 107 bytes, each carried
  } cases[] = {{"size=64k", 2000}, {"size=12m", 150000}};
  for (const auto& c : cases) {
    TempDir dir;
    dir.make_dir("disk");
    if (::mount("tmpfs", (dir / "disk").c_str(), "tmpfs", 0, c.disk_size) != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    dir.write("disk/BIG.R89", {5, 5, 5});
    dir.write("BIG.R88", large_return(c.lines));
    const ProgramResult result =
        convert_in(dir, {"-!", "-2", "-CB:"}, {"CONVERT_DRIVE_B=" + (dir / "disk")});
    const std::vector<std::string> left = dir.list("disk");
    const Bytes earlier = dir.read("disk/BIG.R89");
    ::umount((dir / "disk").c_str());
    EXPECT_EQ(result.exit_code, 9) << c.disk_size << result.output;
    EXPECT_NE(result.output.find(" Cannot write 1989 tax return:\n B:\\BIG.R89\n"),
              std::string::npos)
        << c.disk_size << result.output;
    EXPECT_EQ(left, std::vector<std::string>{"BIG.R89"}) << c.disk_size;
    EXPECT_EQ(earlier, (Bytes{5, 5, 5})) << c.disk_size;
  }
}

// A return past its first 8 MB is written on a thread of its own, and the
// last of its bytes only once its commit waits for them: a write that fails
// there still fails that return at its commit, as a write that fails at
// once does, and the earlier one stays; the next return of the batch is
// converted. The limit on a file's size, set here just short of the new
// return's, fails it.
TEST(ConvertProgram, AWriteThatFailsInALargeReturnsLastBytesFailsItAloneAndKeepsTheEarlierReturn) {
  TempDir dir;
  dir.make_dir("out");
  dir.write("BIG.R88", large_return(100000));
  ASSERT_EQ(convert_in(dir, {"-!", "-2", "-COUT"}).exit_code, 0);
  const std::size_t size = dir.read("out/BIG.R89").size();
  ASSERT_GT(size, std::size_t{9} << 20);
  dir.write("out/BIG.R89", {5, 5, 5});
  dir.write("SMALL.R88", small_return(1));
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  if (before.rlim_max != RLIM_INFINITY && before.rlim_max < size) {
    GTEST_SKIP() << "needs a limit on a file's size above " << size << " bytes";
  }
  rlimit limit = before;
  limit.rlim_cur = size - 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const ProgramResult result = convert_in(dir, {"-!", "-2", "-COUT"});
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  EXPECT_EQ(result.output,
            "   Converting OUT\\BIG.R89\n Cannot write 1989 tax return:\n OUT\\BIG.R89\n"
            "   Converting OUT\\SMALL.R89\n");
  EXPECT_EQ(dir.list("out"), (std::vector<std::string>{"BIG.R89", "SMALL.R89"}));
  EXPECT_EQ(dir.read("out/BIG.R89"), (Bytes{5, 5, 5}));
  EXPECT_EQ(dump_of(dir.read("out/SMALL.R89")), small_return_1989(1));
}

// Directories and names on a real disk, where lower-case host names stand
// for the DOS names: each 1989 return lands where the command line says.
TEST(ConvertProgram, ReturnsLandInTheDirectoriesTheCommandLineNames) {
  const struct {
    std::vector<std::string> args;
    std::string written;  // host path of the one new 1989 return
    std::string from;     // the 1988 return it must hold
  } cases[] = {
      {{"-CSUB"}, "sub/MYTAX.R89", "MyTax.r88"},
      {{"-ASUB"}, "MYTAX.R89", "sub/mytax.r88"},
      {{"-COUT\\"}, "out/MYTAX.R89", "MyTax.r88"},
      {{"-BSUB\\MYTAX"}, "MYTAX.R89", "sub/mytax.r88"},
      {{"-BMYTAX", "-DSUB.D\\NEW"}, "sub.d/NEW.R89", "MyTax.r88"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.make_dir("sub");
    dir.make_dir("out");
    dir.make_dir("sub.d");
    dir.write("MyTax.r88", small_return(1));
    dir.write("sub/mytax.r88", small_return(2));
    std::vector<std::string> args = {"-!", "-2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramResult result = convert_in(dir, args);
    ASSERT_EQ(result.exit_code, 0) << c.args.back() << result.output;
    ASSERT_TRUE(dir.exists(c.written)) << c.args.back() << result.output;
    // The 1989 return holds the amount of the 1988 return it came from.
    EXPECT_EQ(dump_of(dir.read(c.written)), small_return_1989(c.from == "MyTax.r88" ? 1 : 2))
        << c.args.back();
    EXPECT_EQ(dir.list().size() + dir.list("sub").size() + dir.list("out").size() +
                  dir.list("sub.d").size(),
              6u)
        << c.args.back();
  }
}

// A user who opened Jo's 1989 return yesterday opens the same file today,
// after Alice's return, whose name sorts earlier, joined the folder.
TEST(ConvertProgram, AReturnAddedToTheFolderTakesNoOtherReturnsFile) {
  TempDir dir;
  dir.make_dir("out");
  dir.write("Smith.jo.R88", small_return(1));
  ASSERT_EQ(convert_in(dir, {"-!", "-2", "-COUT"}).exit_code, 0);
  const std::vector<std::string> first = dir.list("out");
  ASSERT_EQ(first.size(), 1u);
  const Bytes jo = dir.read("out/" + first[0]);

  dir.write("Smith.alice.R88", small_return(2));
  ASSERT_EQ(convert_in(dir, {"-!", "-2", "-COUT"}).exit_code, 0);
  EXPECT_EQ(dir.list("out").size(), 2u);
  EXPECT_EQ(dir.read("out/" + first[0]), jo) << first[0] << " changed hands";
}

TEST(ConvertProgram, AQuestionMarkBatchWithOneNameKeepsTheFirstReturn) {
  TempDir dir;
  dir.write("TAXA.R88", small_return(1));
  dir.write("TAXB.R88", small_return(2));
  const ProgramResult result = convert_in(dir, {"-!", "-2", "-BTAX?", "-DOUT"});
  EXPECT_EQ(result.exit_code, 8) << result.output;
  EXPECT_EQ(count_of(result.output, "Cannot open 1989 tax return:"), 1) << result.output;
  EXPECT_EQ(dump_of(dir.read("OUT.R89")), small_return_1989(1));
}

}  // namespace
