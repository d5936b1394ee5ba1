/*
 * Runs parse_options on an in-memory PC and checks what it leaves in the session, on the screen
 * and in the arguments. Most tests go through parse(), which builds the machine, runs the parser
 * once and copies the outcome into a Parsed. An empty exit code there means that the conversion
 * may go on. Tests that need the key queue or the argument text afterwards build their own host
 * and Session. The last test calls show_usage directly and compares the screen cell by cell.
 */
#include "driver/options.h"

#include <gtest/gtest.h>

#include "host/memory/memory_machine.h"
#include "tests/support/run_args.h"
#include "tests/support/usage_rows.h"

namespace driver {
namespace {

using host::MemoryMachine;
using testing_support::Arguments;

// The outcome is copied out because the host and the session end with parse().
struct Parsed {
  // Empty when parse_options found nothing to stop for, otherwise the exit code as a plain number.
  std::optional<int> exit_code;
  convert::ConvertOptions options;
  std::uint8_t attribute;
  std::string pattern;
  std::vector<std::string> rows;  // the screen's rows that are not blank
  int keys_polled;
};

// Directories of 63, 64 and 69 characters, the last below the first: the
// limits of a search pattern and of a value.
const std::string kDeep = "C:\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF";
// kDeep has 2 + 6 * 9 = 56 characters, so 7 more make 63 and 8 more make 64; kDir69 adds 6 to the
// 63. These strings depend on one another and must stay in this order, as they are initialized
// from top to bottom.
const std::string kDir63 = kDeep + "\\GGGGGG";
const std::string kDir64 = kDeep + "\\HHHHHHH";
const std::string kDir69 = kDir63 + "\\IIIII";

// parse_options on a PC with A:, C:\TAX and the deep directories, and one
// return in each.
Parsed parse(const std::vector<std::string>& args) {
  MemoryMachine host;
  host.add_dir("A:\\");
  host.add_dir("C:\\TAX");
  host.add_file("A:\\MYTAX.R88", {});
  host.add_file("C:\\TAX\\MYTAX.R88", {});
  host.add_file("C:\\MYTAX.R88", {});
  for (const std::string& dir : {kDir63, kDir64, kDir69}) {
    host.add_dir(dir);
    host.add_file(dir + "\\MYTAX.R88", {});
  }
  // One key waits in the queue for the runs without -!, whose banner asks for a key press.
  host.keys.push_back('y');
  // The one machine fills all three host roles of the session.
  Session session(host, host, host);
  convert::PathBuffer& dir = session.default_dir;
  // The elements not listed are zero, and the first of them ends the string.
  dir = convert::PathBuffer{'C', ':', '\\'};
  Arguments arguments(args);
  Parsed p;
  // The body runs only when parse_options returns a code; without one, exit_code stays empty and
  // the fields below still get filled.
  if (const std::optional<convert::ExitCode> code =
          parse_options(session, arguments.argc(), arguments.argv())) {
    p.exit_code = static_cast<int>(*code);
  }
  p.options = session.options;
  p.attribute = session.console.text_attribute;
  p.pattern = session.search_pattern.data();
  for (int r = 0; r < 25; ++r) {
    // Blank rows are dropped, so an index into rows gives the order of the text and not its place
    // on the screen.
    if (!host.row(r).empty()) p.rows.push_back(host.row(r));
  }
  p.keys_polled = host.keys_polled;
  return p;
}

// The cases show that the later of -1 and -2 wins, that values are upper-cased, and that an
// extension typed after -B gives way to .R88. An empty -A or -C means the root of the current
// drive, "\", while an empty -D leaves the output name empty. Both directories otherwise stay at
// the session's default, C:\.
TEST(ParseOptions, EachOptionAndItsEffect) {
  const struct {
    std::vector<std::string> args;
    char level;
    bool quiet;
    const char* input_dir;
    const char* input_name;
    const char* output_dir;
    // The name is held as typed apart from its case: -Dout gives OUT, with no extension added at
    // this stage.
    const char* output_name;
    // The input directory and the input name joined, with a backslash only where the directory
    // does not end in a separator.
    const char* pattern;
  } cases[] = {
      {{"-!", "-1"}, '1', true, "C:\\", "*.R88", "C:\\", "", "C:\\*.R88"},
      {{"-!", "-2"}, '2', true, "C:\\", "*.R88", "C:\\", "", "C:\\*.R88"},
      {{"-!", "-1", "-2"}, '2', true, "C:\\", "*.R88", "C:\\", "", "C:\\*.R88"},
      {{"-!", "-2", "-1"}, '1', true, "C:\\", "*.R88", "C:\\", "", "C:\\*.R88"},
      {{"-!", "-2", "-AA:"}, '2', true, "A:\\", "*.R88", "C:\\", "", "A:\\*.R88"},
      {{"-!", "-2", "-A"}, '2', true, "\\", "*.R88", "C:\\", "", "\\*.R88"},
      {{"-!", "-2", "-ac:\\tax"}, '2', true, "C:\\TAX", "*.R88", "C:\\", "", "C:\\TAX\\*.R88"},
      {{"-!", "-2", "-Bmytax"}, '2', true, "C:\\", "MYTAX.R88", "C:\\", "", "C:\\MYTAX.R88"},
      {{"-!", "-2", "-BMYTAX.TXT"}, '2', true, "C:\\", "MYTAX.R88", "C:\\", "", "C:\\MYTAX.R88"},
      {{"-!", "-2", "-B*.*"}, '2', true, "C:\\", "*.R88", "C:\\", "", "C:\\*.R88"},
      {{"-!", "-2", "-CA:"}, '2', true, "C:\\", "*.R88", "A:\\", "", "C:\\*.R88"},
      {{"-!", "-2", "-c"}, '2', true, "C:\\", "*.R88", "\\", "", "C:\\*.R88"},
      // A short directory that ends in a separator has one already.
      {{"-!", "-2", "-C\\"}, '2', true, "C:\\", "*.R88", "\\", "", "C:\\*.R88"},
      {{"-!", "-2", "-A/"}, '2', true, "/", "*.R88", "C:\\", "", "/*.R88"},
      {{"-!", "-2", "-BMY?AX", "-Dout"},
       '2',
       true,
       "C:\\",
       "MY?AX.R88",
       "C:\\",
       "OUT",
       "C:\\MY?AX.R88"},
      {{"-!", "-2", "-D"}, '2', true, "C:\\", "*.R88", "C:\\", "", "C:\\*.R88"},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.args);
    const std::string name = c.args.back();
    EXPECT_FALSE(p.exit_code) << name;
    EXPECT_EQ(p.options.option_level, c.level) << name;
    EXPECT_EQ(p.options.quiet, c.quiet) << name;
    EXPECT_STREQ(p.options.input_dir.data(), c.input_dir) << name;
    EXPECT_STREQ(p.options.input_name.data(), c.input_name) << name;
    EXPECT_STREQ(p.options.output_dir.data(), c.output_dir) << name;
    EXPECT_STREQ(p.options.output_name.data(), c.output_name) << name;
    EXPECT_EQ(p.pattern, c.pattern) << name;
    EXPECT_TRUE(p.rows.empty()) << name;  // quiet: no banner
  }
}

// The character after -Z is itself the attribute. Upper-casing reaches it too, so -Za gives 'A'
// (0x41), while 0x1E is no letter and passes unchanged. A bare -Z gives 0, and without the option
// the attribute stays 7.
TEST(ParseOptions, TextAttribute) {
  EXPECT_EQ(parse({"-!", "-2", "-Z"}).attribute, 0);
  EXPECT_EQ(parse({"-!", "-2", "-Za"}).attribute, 'A');
  EXPECT_EQ(parse({"-!", "-2", "-z\x1e"}).attribute, 0x1E);
  EXPECT_EQ(parse({"-!", "-2"}).attribute, 7);
}

// The checks have a fixed order, whatever the order of the arguments: conversion option (1), -A
// directory (2), -C directory (3), wildcard against -D (4), then the search for a return (6). So
// -BMYTAX before -ANOWHERE still gives 2. The order of -! and -2 does matter: with -! last the
// conversion option counts as invalid.
TEST(ParseOptions, FailuresReportOnlyTheFirstInOrder) {
  // One character more than a value can hold. For -A and -C this is a directory error with its own
  // code, unlike -B and -D, where it brings up the usage screen.
  const std::string long_value(70, 'X');
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> rows;
  } cases[] = {
      {{"-!"}, 1, {" Invalid conversion option. Must be -1 or -2"}},
      {{"-2", "-!"}, 1, {" Invalid conversion option. Must be -1 or -2"}},
      {{"-"}, 1, {" Invalid conversion option. Must be -1 or -2"}},
      {{"-3"}, 1, {" Invalid conversion option. Must be -1 or -2"}},
      {{"-X", "-AQ:"}, 1, {" Invalid conversion option. Must be -1 or -2"}},
      {{"-!", "-2", "-AQ:"}, 2, {" Invalid -A parameter (drive for 1988 returns)."}},
      {{"-!", "-2", "-AC:\\NOWHERE", "-CQ:"},
       2,
       {" Invalid -A parameter (drive for 1988 returns)."}},
      {{"-!", "-2", "-A" + long_value}, 2, {" Invalid -A parameter (drive for 1988 returns)."}},
      // Values cut off at 69 characters, where a directory exists.
      {{"-!", "-2", "-A" + kDir69 + "\\J", "-CQ:"},
       2,
       {" Invalid -A parameter (drive for 1988 returns)."}},
      {{"-!", "-2", "-C" + kDir69 + "\\J"}, 3, {" Invalid -C parameter (drive for 1989 returns)."}},
      {{"-!", "-2", "-CQ:", "-B*", "-DX"}, 3, {" Invalid -C parameter (drive for 1989 returns)."}},
      {{"-!", "-2", "-C" + long_value}, 3, {" Invalid -C parameter (drive for 1989 returns)."}},
      {{"-!", "-2", "-BA*", "-DX"},
       4,
       {" Can't use 1989 filename with a wildcard character", " in the 1988 filename."}},
      {{"-!", "-2", "-BNONE"}, 6, {" 1988 tax return file not found."}},
      {{"-!", "-2", "-BMYTAX", "-ANOWHERE"},
       2,
       {" Invalid -A parameter (drive for 1988 returns)."}},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(c.args);
    // Stops the test here when there is no code, since the next line reads the optional's value.
    ASSERT_TRUE(p.exit_code) << c.args.back();
    EXPECT_EQ(*p.exit_code, c.exit_code) << c.args.back();
    // Comparing the whole list also proves that no second message and no banner was printed.
    EXPECT_EQ(p.rows, c.rows) << c.args.back();
  }
}

TEST(ParseOptions, ASearchPatternThatDoesNotFitIsAnADirectoryProblem) {
  // The sums below rest on these lengths, so a change to the directory names must fail here first.
  ASSERT_EQ(kDir63.size(), 63u);
  ASSERT_EQ(kDir64.size(), 64u);
  ASSERT_EQ(kDir69.size(), 69u);
  // 63 characters of directory, a backslash and *.R88 make 69: it fits,
  // and the return in the directory is found.
  const Parsed fits = parse({"-!", "-2", "-A" + kDir63});
  EXPECT_FALSE(fits.exit_code);
  EXPECT_EQ(fits.pattern, kDir63 + "\\*.R88");
  // One more character and it does not: the directory exists and holds a
  // return, yet it is too deep for the pattern.
  const Parsed deeper = parse({"-!", "-2", "-A" + kDir64});
  ASSERT_TRUE(deeper.exit_code);
  EXPECT_EQ(*deeper.exit_code, 2);
  EXPECT_EQ(deeper.rows,
            std::vector<std::string>{" Invalid -A parameter (drive for 1988 returns)."});
  // A name that cannot take its extension does not fit either.
  const Parsed name = parse({"-!", "-2", "-B" + std::string(66, 'N')});
  ASSERT_TRUE(name.exit_code);
  EXPECT_EQ(*name.exit_code, 2);
}

// An argument that does not begin with a dash, even an empty one, ends in exit code 255, and so
// does a -B or -D value of 70 characters. In the second case -Z asks for 0x1E before the bad
// argument comes, yet the attribute ends as 7.
TEST(ParseOptions, MalformedArgumentsShowTheUsageScreen) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"x"},
                                               {"-Z\x1e", "-2", "x"},
                                               {"-!", "-2", "-B" + std::string(70, 'B')},
                                               {"-!", "-2", "-D" + std::string(70, 'D')},
                                               {""}}) {
    const Parsed p = parse(args);
    ASSERT_TRUE(p.exit_code);
    EXPECT_EQ(*p.exit_code, 255);
    // Stops before rows[0] is read if the screen stayed empty.
    ASSERT_EQ(p.rows.size(), 18u);
    EXPECT_EQ(p.rows[0], " Syntax: CONVERT [-1] [-2] [-Apath88] [-Bfile88] [-Cpath89] [-Dfile89]");
    EXPECT_EQ(p.attribute, 7);
  }
}

// The parser writes into the caller's argument strings, so these must be writable.
TEST(ParseOptions, ArgumentsAreUpperCasedInPlace) {
  MemoryMachine host;
  // Without a matching return the search would fail and parse_options would give a code.
  host.add_file("C:\\MYTAX.R88", {});
  Session session(host, host, host);
  session.default_dir = convert::PathBuffer{'C', ':', '\\'};
  Arguments arguments({"-!", "-2", "-bmytax", "-dout.r89"});
  EXPECT_FALSE(parse_options(session, arguments.argc(), arguments.argv()));
  // The index counts from the first argument given, not from the program's name as argv does.
  EXPECT_EQ(arguments[2], "-BMYTAX");
  EXPECT_EQ(arguments[3], "-DOUT.R89");
}

TEST(ParseOptions, BannerAndKeyWait) {
  const Parsed p = parse({"-2"});
  EXPECT_FALSE(p.exit_code);
  // The blank lines of the banner are missing here because parse() leaves them out.
  EXPECT_EQ(p.rows, (std::vector<std::string>{
                        " Varnel(tm) Conversion Utility (1988 -> 1989)",
                        " Copyright (c) 1989 Varnel Software.  All rights reserved.",
                        " Press any key when your 1988 data disk is ready......",
                    }));
  // Only a lower bound: how many times the wait polls before it takes the key is left open.
  EXPECT_GE(p.keys_polled, 1);
}

TEST(ParseOptions, AnExtendedKeyIsReadWhole) {
  MemoryMachine host;
  host.add_file("C:\\MYTAX.R88", {});
  // The 0 and the 0x48 belong to one key. If the wait took only the 0, the 0x48 would remain and
  // pass for the next key press; the 'n' is a separate key and must stay in the queue.
  host.keys = {0, 0x48, 'n'};
  Session session(host, host, host);
  session.default_dir = convert::PathBuffer{'C', ':', '\\'};
  Arguments arguments({"-2"});
  EXPECT_FALSE(parse_options(session, arguments.argc(), arguments.argv()));
  EXPECT_EQ(host.keys, std::deque<std::uint8_t>{'n'});
  // The directory checks come before the banner.
  MemoryMachine bad;
  Session s2(bad, bad, bad);
  s2.default_dir = convert::PathBuffer{'C', ':', '\\'};
  Arguments wrong({"-2", "-AQ:"});
  EXPECT_EQ(parse_options(s2, wrong.argc(), wrong.argv()), convert::ExitCode::invalid_input_dir);
  // Without a single poll, the error must have come before the key wait.
  EXPECT_EQ(bad.keys_polled, 0);
}

TEST(ShowUsage, PaintsEighteenRowsAtColumnOneOverACleanScreen) {
  MemoryMachine host;
  Session session(host, host, host);
  // A '#' in another colour starts each of the 25 rows, so a row or an attribute that show_usage
  // fails to clear shows up below.
  for (int r = 0; r < 25; ++r) {
    host.set_cursor(static_cast<std::uint8_t>(r), 0);
    host.write_char('#', 0x4F);
  }
  // Row 9 and attribute 0x1E differ from what the screen is painted with: the usage text must
  // ignore both, and the row must still be 9 afterwards.
  session.console.current_row = 9;
  session.console.text_attribute = 0x1E;
  show_usage(session);
  for (int r = 0; r < 25; ++r) {
    EXPECT_EQ(host.row(r), testing_support::kUsageRows[static_cast<std::size_t>(r)]) << r;
    // All 80 columns are checked, so blank cells need attribute 7 as well.
    for (int c = 0; c < 80; ++c) ASSERT_EQ(host.screen.cell(r, c).attribute, 7) << r << "," << c;
  }
  EXPECT_EQ(session.console.current_row, 9);
}

}  // namespace
}  // namespace driver
