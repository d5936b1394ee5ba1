// The retfile command as a user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "tests/e2e/run_program.h"
#include "tests/support/damaged_returns.h"
#include "tests/support/return_text_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ProgramResult;
using testing_support::ProgramRun;
using testing_support::run_program;
using testing_support::small_return;
using testing_support::TempDir;

// Runs the built retfile with the temporary folder as its working directory, so a test can give
// bare file names and the messages come back with those same relative names, ready to compare
// literally. Nothing is set for standard input; a test that needs it, or its own environment,
// fills a ProgramRun itself.
ProgramResult retfile(const TempDir& dir, std::vector<std::string> args) {
  ProgramRun run;
  run.program = RETFILE_BINARY;
  run.args = std::move(args);
  run.cwd = dir.path();
  run.timeout_s = 120;
  return run_program(run);
}

// Turns the characters into bytes one for one, adding no final newline, so a test text has to
// carry its own. A char of the upper half, such as \xe9, keeps its bit pattern and becomes 0xE9.
std::vector<unsigned char> text_bytes(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

// A Form 1040 with ten schedules below it, their lines making about
// `megabytes` MB.
std::vector<unsigned char> return_of_megabytes(double megabytes) {
  // Each schedule's lines repeat in runs of line numbers 0 to 39; the last
  // run is cut.
  const auto lines = static_cast<long>(megabytes * 1024 * 1024 / 68 / 10);
  // Numbers start again at 0 in each run, so one text of 40 lines can be repeated instead of
  // building a huge string. For 30 MB `lines` is 31457280 / 68 / 10 = 46260, which is 1156 whole
  // runs and a last run of 20, numbered 0 to 19.
  const auto run_of = [](long count) {
    std::string run;
    for (long n = 0; n < count; ++n) {
      run += "  line line_number=" + std::to_string(n) + " text=\"" + std::string(60, 'x') + "\"\n";
    }
    return run;
  };
  // The first run is the parent form, type 1; the schedules below name it through parent_type and
  // parent_instance, so it has to come before them.
  std::vector<testing_support::RecordRun> runs = {{"form form_type=1\n"}};
  // Schedules 1 to 9 name the one after them and the tenth names itself, since min(11, 10) is 10.
  // That gives eleven forms in all, a number that the tests of huge returns expect in their
  // totals.
  for (int schedule = 1; schedule <= 10; ++schedule) {
    // Made alone, a form names the next schedule of its chain itself.
    runs.push_back({"form form_type=3 instance=" + std::to_string(schedule) +
                    " parent_type=1 parent_instance=1 parent_line=20 next_same_type=" +
                    std::to_string(std::min(schedule + 1, 10)) + "\n"});
    // A return too small for a whole run has a count of 0 here and all its lines in the cut run
    // below: 0.01 MB gives 15 lines per schedule, so 0 whole runs and one of 15.
    runs.push_back({run_of(40), lines / 40});
    runs.push_back({run_of(lines % 40)});
  }
  return testing_support::return_of_runs(runs);
}

// Help goes to standard output with exit code 0, while a usage error leaves standard output empty
// and speaks on standard error. A script can therefore pipe the output without mistaking a
// complaint for data.
TEST(RetfileProgram, HelpAndUsageErrors) {
  TempDir dir;
  const ProgramResult help = retfile(dir, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.output.find("usage: retfile COMMAND"), std::string::npos);
  const ProgramResult dump_help = retfile(dir, {"dump", "--help"});
  EXPECT_EQ(dump_help.exit_code, 0);
  EXPECT_NE(dump_help.output.find("usage: retfile dump FILE"), std::string::npos);
  // The folder is empty, so each of these has to fail without the help of a file: no command, an
  // unknown one, too few arguments, a name whose extension gives no year, a year or an option that
  // is not taken. The first list is empty, which is why the failure text below looks at
  // args.empty() before args[0].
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

// The message carries the system's own words for the error and the name just as it was typed, a
// trailing slash included. Both ends of make are tried: a directory as its text, a directory as
// its OUT, and an OUT in a folder that does not exist.
TEST(RetfileProgram, ADirectoryOrAMissingFileIsToldWithTheSystemsReason) {
  TempDir dir;
  dir.make_dir("D.R88");
  dir.write("a.txt", text_bytes("header\nsummary\nform\n"));
  dir.make_dir("DIR");
  const struct {
    std::vector<std::string> args;
    std::string errors;
    // Rows that give no third value expect exit code 1. The two check rows set 2, because check
    // keeps 1 for a file that was read and found not well formed.
    int exit_code = 1;
  } cases[] = {
      {{"dump", "D.R88"}, "retfile: cannot read D.R88: Is a directory\n"},
      {{"tree", "D.R88/"}, "retfile: cannot read D.R88/: Is a directory\n"},
      {{"check", "D.R88"}, "", 2},
      {{"check", "DIR"}, "", 2},
      {{"make", "D.R88", "OUT.R88"}, "retfile: cannot read D.R88: Is a directory\n"},
      {{"make", "a.txt", "D.R88"}, "retfile: cannot write D.R88: Is a directory\n"},
      {{"make", "a.txt", "none/OUT.R88"},
       "retfile: cannot write none/OUT.R88: No such file or directory\n"},
      {{"dump", "NONE.R88"}, "retfile: cannot read NONE.R88: No such file or directory\n"},
      {{"dump", "DIR"}, "retfile: cannot read DIR: Is a directory\n"},
      {{"explain", "D.R88"}, "retfile: cannot read D.R88: Is a directory\n"},
      {{"explain", "NONE.R88"}, "retfile: cannot read NONE.R88: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    const ProgramResult r = retfile(dir, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(r.errors, c.errors) << c.args[0] << " " << c.args[1];
    // check treats an unreadable file as one of its results, so the reason stands on standard
    // output after the file's name, and standard error stays empty as the table says. The other
    // commands of the table report it on standard error.
    if (c.args[0] == "check") {
      EXPECT_EQ(r.output, c.args[1] + ": cannot read: Is a directory\n");
    }
  }
  // After all the failed runs the folder holds just what the test put there: no OUT half made, no
  // temporary, and D.R88 still in place. The expected names are in byte order, capitals before
  // small letters.
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"D.R88", "DIR", "a.txt"}));
  EXPECT_EQ(retfile(dir, {"compare", "D.R88", "D.R88"}).exit_code, 2);
}

// The second make has another text, b.txt, so a replaced A.R88 would show as different bytes and
// not only as a changed message. With --force the bytes must then differ from the first ones, and
// the listing shows that neither the refusal nor the replacement left a temporary behind.
TEST(RetfileProgram, MakeKeepsAnExistingOutUnlessForcedAndTakesDashes) {
  TempDir dir;
  dir.write("a.txt", text_bytes("header\nsummary\nform\n"));
  dir.write("b.txt", text_bytes("header\nsummary\nform form_type=3\n"));
  ASSERT_EQ(retfile(dir, {"make", "a.txt", "A.R88"}).exit_code, 0);
  const std::vector<unsigned char> first = dir.read("A.R88");
  const ProgramResult again = retfile(dir, {"make", "b.txt", "A.R88"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.errors, "retfile: A.R88 exists; give --force to replace it\n");
  EXPECT_EQ(dir.read("A.R88"), first);
  EXPECT_EQ(retfile(dir, {"make", "b.txt", "A.R88", "--force"}).exit_code, 0);
  EXPECT_NE(dir.read("A.R88"), first);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.R88", "a.txt", "b.txt"}));

  // A text from standard input, a file to standard output, and a file
  // whose name begins with a dash after "--".
  ProgramRun run;
  // One ProgramRun serves both piped runs; only its args and input are replaced between them, so
  // the program and the working directory carry over.
  run.program = RETFILE_BINARY;
  run.cwd = dir.path();
  // The first dash is the text from standard input and the second the return to standard output.
  // Neither has an extension to tell the year, so --year gives it; the bytes must still equal
  // those that make wrote when the name A.R88 told the year.
  run.args = {"make", "-", "-", "--year", "1988"};
  run.input = "header\nsummary\nform\n";
  const ProgramResult piped = run_program(run);
  ASSERT_EQ(piped.exit_code, 0) << piped.errors;
  EXPECT_EQ(std::vector<unsigned char>(piped.output.begin(), piped.output.end()), first);
  run.args = {"dump", "-", "--year", "1988"};
  run.input = piped.output;
  dir.write("-x.R88", first);
  // The two dumps are compared whole, though one comes from standard input and the other from a
  // named file. This holds only as long as dump's standard output does not mention where the
  // return came from.
  EXPECT_EQ(run_program(run).output, retfile(dir, {"dump", "--", "-x.R88"}).output);
  EXPECT_EQ(retfile(dir, {"check", "--", "-x.R88"}).output, "-x.R88: OK\n");
}

// Three things can tell a year: the text's own year line, the extension and --year. The steps
// build on each other, as the two files made here are what tree, check and dump read below.
TEST(RetfileProgram, TheYearOfAFileIsToldAndAContradictionRefused) {
  TempDir dir;
  dir.write("y89.txt", text_bytes("year 1989\nheader\nsummary\nform\n"));
  const ProgramResult contradicted = retfile(dir, {"make", "y89.txt", "Y.R88"});
  EXPECT_EQ(contradicted.exit_code, 1);
  EXPECT_EQ(contradicted.errors,
            "retfile: y89.txt says year 1989 but Y.R88 is named as a 1988 return; give --year "
            "1989 to make it so\n");
  EXPECT_FALSE(dir.exists("Y.R88"));
  // Here --year agrees with the name but not with the text, and make still refuses: the option can
  // overrule an extension but not the year that the text states.
  EXPECT_EQ(retfile(dir, {"make", "y89.txt", "Y.R88", "--year", "1988"}).exit_code, 1);
  // With --year 1989 the option agrees with the text and overrules the name, which leaves a 1989
  // return in a file called Y.R88. The check and the dump below need exactly this mismatch. Y.R89,
  // made next, is the same year under a fitting name.
  ASSERT_EQ(retfile(dir, {"make", "y89.txt", "Y.R88", "--year", "1989"}).exit_code, 0);
  ASSERT_EQ(retfile(dir, {"make", "y89.txt", "Y.R89"}).exit_code, 0);

  // The year asked for does not match the content, so tree prints no partial tree: standard output
  // stays empty and the message names the year that would work.
  const ProgramResult tree = retfile(dir, {"tree", "Y.R89", "--year", "1988"});
  EXPECT_EQ(tree.exit_code, 1);
  EXPECT_EQ(tree.output, "");
  EXPECT_EQ(tree.errors,
            "retfile: Y.R89 does not read as a 1988 return; it reads as a 1989 return (--year "
            "1989)\n");
  // Y.R88 is judged by the year of its name and fails, Y.R89 passes, and the one failure decides
  // the exit code. The result of the second file shows that check goes on after a bad one.
  const ProgramResult check = retfile(dir, {"check", "Y.R88", "Y.R89"});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_EQ(check.output,
            "Y.R88: not a 1988 return: it reads as a 1989 return (--year 1989)\nY.R89: OK\n");
  // A dump gives back every byte whatever the year, with a warning.
  const ProgramResult dump = retfile(dir, {"dump", "Y.R88"});
  EXPECT_EQ(dump.exit_code, 0);
  EXPECT_NE(dump.errors.find("Y.R88 does not read as a 1988 return"), std::string::npos);
}

// Without --strict make writes the return, warns and gives 0; with it the same sentence is an
// error, the exit code is 1 and no file appears. The two messages differ just in the word
// "warning: ", so the reason is held once per case in `why`.
TEST(RetfileProgram, MakeWarnsOfAReturnConvertWouldRefuseAndStrictRefusesIt) {
  TempDir dir;
  // In the last case the form is record 0 at byte 2,296 and takes 47 bytes, so the next record
  // stands at 2,343. Its body is the two bytes 0000 and its length 5, so three bytes come before
  // the body; a line record needs at least 7.
  const struct {
    const char* text;
    const char* why;
  } cases[] = {
      {"", "it has no header record"},
      {"summary\nform\n", "record 0 at byte 44: a record of length 0, shorter than 3"},
      {"header\nsummary\nform\nrecord kind=D body=0000\n",
       "record 1 at byte 2,343: a line record of length 5, shorter than 7"},
  };
  for (const auto& c : cases) {
    dir.write("t.txt", text_bytes(c.text));
    const std::string warning = std::string(
                                    "retfile: warning: T.R88: it is no 1988 return that "
                                    "retconvert takes: ") +
                                c.why + "\n";
    const ProgramResult made = retfile(dir, {"make", "t.txt", "T.R88", "--force"});
    EXPECT_EQ(made.exit_code, 0) << c.text;
    EXPECT_EQ(made.errors, warning) << c.text;
    EXPECT_TRUE(dir.exists("T.R88"));
    // The strict run has no --force. If the file of the first run were still there, make would
    // stop because OUT exists, and the message compared below would be a different one; the check
    // that strict writes nothing would fail as well.
    std::filesystem::remove(dir / "T.R88");
    const ProgramResult strict = retfile(dir, {"make", "t.txt", "T.R88", "--strict"});
    EXPECT_EQ(strict.exit_code, 1) << c.text;
    EXPECT_EQ(strict.errors, "retfile: T.R88: it is no 1988 return that retconvert takes: " +
                                 std::string(c.why) + "\n");
    EXPECT_FALSE(dir.exists("T.R88"));
  }
  // For 1989 the warning speaks of a well-formed return and not of what retconvert takes. The text
  // has a line and no form above it, which is the fault that the message names.
  dir.write("t.txt", text_bytes("year 1989\nheader\nsummary\nline line_number=1\n"));
  EXPECT_EQ(retfile(dir, {"make", "t.txt", "T.R89"}).errors,
            "retfile: warning: T.R89: it is not a well-formed 1989 return: record 0 at byte "
            "3,990: a line record before the first form\n");
}

// The two returns differ in two fields on purpose: next_sibling in record 0 and amount in record
// 1. One of them also breaks a link that check follows, so the same pair serves check and compare.
TEST(RetfileProgram, CheckTellsEachFileAndCompareTheDifference) {
  TempDir dir;
  dir.write("a.txt", text_bytes("header\nsummary\nform\n  line line_number=0 amount=5\n"));
  dir.write("b.txt", text_bytes("header\nsummary\nform next_sibling=3\n  line line_number=0 "
                                "amount=6\n"));
  ASSERT_EQ(retfile(dir, {"make", "a.txt", "A.R88"}).exit_code, 0);
  ASSERT_EQ(retfile(dir, {"make", "b.txt", "B.R88"}).exit_code, 0);
  const ProgramResult one = retfile(dir, {"check", "A.R88"});
  EXPECT_EQ(one.exit_code, 0);
  EXPECT_EQ(one.output, "A.R88: OK\n");
  const ProgramResult both = retfile(dir, {"check", "A.R88", "B.R88"});
  EXPECT_EQ(both.exit_code, 1);
  // B.R88 has one form, so a next_sibling of 3 points past the end. A.R88 leaves the field out and
  // passes; compare shows below that it then holds -1.
  EXPECT_EQ(both.output,
            "A.R88: OK\nB.R88: record 0 at byte 2,296: form 0's next_sibling 3 names no form of "
            "the file (there is 1)\n");

  const ProgramResult same = retfile(dir, {"compare", "A.R88", "A.R88"});
  EXPECT_EQ(same.exit_code, 0);
  EXPECT_EQ(same.output, "identical\n");
  // Without --all compare stops at the first difference, so the amount is not mentioned. With
  // --all both records are told, in the order of the file, and the exit code stays 1.
  const ProgramResult first = retfile(dir, {"compare", "A.R88", "B.R88"});
  EXPECT_EQ(first.exit_code, 1);
  EXPECT_EQ(first.output, "record 0 (form): next_sibling is -1 in A.R88 and 3 in B.R88\n");
  const ProgramResult all = retfile(dir, {"compare", "A.R88", "B.R88", "--all"});
  EXPECT_EQ(all.exit_code, 1);
  EXPECT_EQ(all.output,
            "record 0 (form): next_sibling is -1 in A.R88 and 3 in B.R88\n"
            "record 1 (line): amount is 5 in A.R88 and 6 in B.R88\n");
  // Exit code 2 stands for a comparison that could not be made, whether a file is missing or an
  // argument is, and so stays apart from 1, which says that the files differ.
  EXPECT_EQ(retfile(dir, {"compare", "A.R88", "NONE.R88"}).exit_code, 2);
  EXPECT_EQ(retfile(dir, {"compare", "A.R88"}).exit_code, 2);
}

// Every --json output must be JSON that a script reads: each line one
// whole JSON object that names its format, and nothing else on the line.
// Gives how many lines there are, or why one does not parse.
std::string json_lines(const std::string& output) {
  std::istringstream lines(output);
  std::string line;
  int count = 0;
  // getline also gives a last line that has no newline. Empty output makes the result "0 lines",
  // and an empty line in the middle is counted and then fails to parse, so neither can pass for a
  // document.
  while (std::getline(lines, line)) {
    ++count;
    nlohmann::json doc;
    try {
      doc = nlohmann::json::parse(line);
    } catch (const nlohmann::json::exception& e) {
      return "line " + std::to_string(count) + ": " + e.what();
    }
    if (!doc.is_object()) return "line " + std::to_string(count) + " is no object";
    // The empty object stands in for a missing format, and a null for a missing name or version.
    // Such a line is then reported as naming no format, where at() would throw out of the helper.
    const nlohmann::json format = doc.value("format", nlohmann::json::object());
    if (!format.value("name", nlohmann::json()).is_string() ||
        !format.value("version", nlohmann::json()).is_number()) {
      return "line " + std::to_string(count) + " names no format";
    }
  }
  // The count is put before a fixed word, so one document gives "1 lines". The tables of expected
  // values are written to match, and a failure shows either a wrong count or the reason in the
  // same string.
  return std::to_string(count) + " lines";
}

// One text is made into a 1988 and a 1989 return, so both layouts pass through the JSON writer.
// The odd bytes are written as escapes in the text, for example \xe9, and make turns them into the
// bytes that dump then has to quote.
TEST(RetfileProgram, EveryJsonOutputParses) {
  TempDir dir;
  // Text with quotes, backslashes and bytes of the upper half, a damaged
  // record and stray bytes.
  dir.write("a.txt", text_bytes("header data=" + std::string(74, '0') +
                                "ff\nsummary\n"
                                "form\n  line line_number=0 text=\"Q\\\"B\\\\#\\xe9\"\n"
                                "  line line_number=1 text=\"Q\\\"B\\\\#\"\n"
                                "form form_type=3 parent_type=1 parent_instance=1\n"
                                "  record kind=7 body=00\nstray 0201\n"));
  ASSERT_EQ(retfile(dir, {"make", "a.txt", "A.R88"}).exit_code, 0);
  ASSERT_EQ(retfile(dir, {"make", "a.txt", "B.R89", "--year", "1989"}).exit_code, 0);
  // check writes one document per file and so gives two lines; the other commands give one,
  // compare included, however many differences --all lists. Only the shape of the output is judged
  // in this test, not the exit codes, since some of these runs report differences.
  const struct {
    std::vector<std::string> args;
    const char* lines;
  } runs[] = {
      {{"dump", "A.R88", "--json"}, "1 lines"},
      {{"dump", "B.R89", "--json"}, "1 lines"},
      {{"tree", "A.R88", "--json"}, "1 lines"},
      {{"check", "A.R88", "B.R89", "--json"}, "2 lines"},
      {{"compare", "A.R88", "A.R88", "--json"}, "1 lines"},
      {{"compare", "A.R88", "B.R89", "--all", "--json"}, "1 lines"},
  };
  for (const auto& run : runs) {
    const ProgramResult r = retfile(dir, run.args);
    EXPECT_EQ(json_lines(r.output), run.lines) << run.args[0] << "\n" << r.output;
  }
}

// rfind(text, 0) can match only at position 0, so a result of 0 means that the output starts with
// the text. The version number after "retfile " is left open, so a new release does not break the
// test.
TEST(RetfileProgram, VersionAndHelpOfOneCommand) {
  TempDir dir;
  const ProgramResult version = retfile(dir, {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.output.rfind("retfile ", 0), 0u);
  const ProgramResult help = retfile(dir, {"help", "compare"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.output.rfind("usage: retfile compare A B", 0), 0u);
  EXPECT_NE(retfile(dir, {"--help"}).output.find("Exit codes:"), std::string::npos);
  EXPECT_EQ(retfile(dir, {"help", "frob"}).exit_code, 2);
}

// The mistake is told as file, line number and reason, the form that editors and compilers use.
// The folder must then hold the text alone, so neither OUT nor a temporary may outlive the
// refusal.
TEST(RetfileProgram, MakeRefusesAMistakeAndWritesNothing) {
  TempDir dir;
  dir.write("bad.txt", std::vector<unsigned char>{'f', 'o', 'r', 'm', ' ', 'x', '=', '1', '\n'});
  const ProgramResult r = retfile(dir, {"make", "bad.txt", "OUT.R88"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.errors, "bad.txt:1: unknown field \"x\" for form\n");
  EXPECT_EQ(dir.list(), std::vector<std::string>{"bad.txt"});
}

// Symbolic links stand at two names beside OUT that a temporary might be given, one pointing to an
// existing file and one to nothing. A make that opened such a name in the plain way would write
// through the link: it would overwrite `secret` in the first case and create `made-here` in the
// second.
TEST(RetfileProgram, MakeFollowsNoLinkAtItsTemporaryNames) {
  TempDir dir;
  dir.make_dir("out");
  const std::vector<unsigned char> secret = {'K', 'E', 'E', 'P'};
  dir.write("secret", secret);
  // create_symlink takes the target first and the link second. The second target does not exist,
  // which the call allows; it would come into being only if something wrote through the link.
  std::filesystem::create_symlink(dir / "secret", dir / "out/A.R88.tmp");
  std::filesystem::create_symlink(dir / "made-here", dir / "out/A.R88.retfile-tmp");
  const std::string text = "header\nsummary\nform form_type=1\n";
  dir.write("a.txt", std::vector<unsigned char>(text.begin(), text.end()));
  const ProgramResult r = retfile(dir, {"make", "a.txt", "out/A.R88"});
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_EQ(dir.read("secret"), secret);
  EXPECT_FALSE(dir.exists("made-here"));
  // OUT has to be a regular file of its own. If a planted link had been renamed into place, the
  // bytes read through it could look right while the data lay elsewhere.
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "out/A.R88"));
  dir.make_dir("plain");
  ASSERT_EQ(retfile(dir, {"make", "a.txt", "plain/A.R88"}).exit_code, 0);
  // A make in a folder without links gives the bytes to compare with, so the links changed nothing
  // in the result. The listing then shows both links still there: make neither used nor removed
  // what it had not created.
  EXPECT_EQ(dir.read("out/A.R88"), dir.read("plain/A.R88"));
  EXPECT_EQ(dir.list("out"), (std::vector<std::string>{"A.R88", "A.R88.retfile-tmp", "A.R88.tmp"}));
}

// A short path through four commands on one return: make builds it from text, dump gives the line
// back with the fields that the text left to their defaults, tree shows the form and explain tells
// the totals.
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
// that, and retfile's own peak: a child's peak counts the memory of the
// process it was forked from, and the test's holds whole returns.
ProgramResult retfile_told_into_file(const TempDir& dir, std::vector<std::string> args) {
  ProgramRun run;
  // The shell takes the first word after the script as $0 and the rest as "$@". So $0 is the
  // measuring program, which gets peak.txt, then retfile and its arguments. The output goes to a
  // file, so the test itself does not have to hold a dump of many megabytes.
  run.program = "/bin/sh";
  run.args = {"-c", "\"$0\" peak.txt \"$@\" > told.txt && tail -n 2 told.txt", PEAK_MEMORY,
              RETFILE_BINARY};
  run.args.insert(run.args.end(), args.begin(), args.end());
  run.cwd = dir.path();
  run.timeout_s = 120;
#ifdef __SANITIZE_ADDRESS__
  // The freed memory that the sanitizer holds back to catch a use of it, up
  // to 256 MB, would count in the peak: these runs keep none.
  const char* options = std::getenv("ASAN_OPTIONS");
  run.env.push_back("ASAN_OPTIONS=" + (options == nullptr ? "" : std::string(options) + ":") +
                    "quarantine_size_mb=0");
#endif
  ProgramResult result = run_program(run);
  // The figure that run_program measured belongs to the shell, so it is replaced by the one in
  // peak.txt. When retfile fails, && skips the tail and the exit code of the failed command comes
  // through.
  const std::vector<unsigned char> peak = dir.read("peak.txt");
  result.max_rss_kb = std::atol(std::string(peak.begin(), peak.end()).c_str());
  return result;
}

// The two returns differ about three thousandfold in size, 0.01 MB against 30 MB, while the peak
// may grow only by a fixed slack. A command that read the whole return, or gathered its output
// before writing it, would exceed that at once.
TEST(RetfileProgram, AHugeReturnIsToldInTheSameMemoryAsASmallOne) {
  TempDir dir;
  dir.write("SMALL.R88", return_of_megabytes(0.01));
  dir.write("HUGE.R88", return_of_megabytes(30));
  // The endings follow from the 46260 lines of each schedule. The last run has 20 lines, so a dump
  // ends with number 19; tree's last form is the tenth schedule; explain's 185040 and 277560 add
  // up to 462600, ten times 46260. Seeing the right end also proves that the command went through
  // the whole file.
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
#ifdef __SANITIZE_ADDRESS__
  // The sanitizer's own shadow and allocator pages grow by some MB over a
  // huge return; the release build holds the tight bound.
  constexpr long kSlackKb = 4096;
#else
  // The slack is 1 MB, a thirtieth of the huge return, so it covers the noise between two runs but
  // no buffer that grows with the file.
  constexpr long kSlackKb = 1024;
#endif
  for (const auto& c : cases) {
    const ProgramResult small = retfile_told_into_file(dir, {c.command, "SMALL.R88", c.option});
    const ProgramResult huge = retfile_told_into_file(dir, {c.command, "HUGE.R88", c.option});
    ASSERT_EQ(small.exit_code, 0) << c.command << small.errors;
    ASSERT_EQ(huge.exit_code, 0) << c.command << huge.errors;
    EXPECT_TRUE(huge.output.ends_with(c.huge_ends_with)) << c.command << "\n" << huge.output;
    // The bound is the small run's peak plus the slack and not a fixed number, so it holds
    // whatever the program and its libraries need on a given machine.
    EXPECT_LE(huge.max_rss_kb, small.max_rss_kb + kSlackKb)
        << c.command << ": " << small.max_rss_kb << " KiB for 10 KB";
  }
}

// Eight runs at once append to one file, each writing far more than a pipe
// holds: every line is whole, one JSON object, or one line of the text.
TEST(RetfileProgram, RunsThatShareAFileNeverCutIntoEachOthersLines) {
  TempDir dir;
  // At 0.2 MB each schedule has 209715 / 680 = 308 lines, so one dump gives thousands of short
  // lines. The same file named twenty times makes the explain case long enough.
  dir.write("A.R88", return_of_megabytes(0.2));
  std::string files;
  for (int i = 0; i < 20; ++i) files += " A.R88";
  // Many small returns under a long name, each told in a line of its own.
  const std::string small = "A-SMALL-RETURN-WHOSE-NAME-FILLS-THE-LINE.R88";
  dir.write(small, return_of_megabytes(0.001));
  // The shell expands this into 3000 copies of the name, as seq prints 3000 lines and sed replaces
  // each of them. check then tells the same file 3000 times, and the long name makes each result
  // line long too.
  const std::string many = " $(seq 3000 | sed s/.*/" + small + "/)";
  const struct {
    std::string command;
    bool json;
  } cases[] = {
      {"explain --json -2" + files, true},
      {"check --json" + many, true},
      {"check" + many, false},
      {"dump A.R88", false},
  };
  // A single run writes one.txt as the reference. Eight runs then start in the background, all
  // appending to shared.txt, and `wait` holds the shell until they have ended. The file is removed
  // first, since the loop uses the same name for every case and >> would add to the lines of the
  // case before.
  for (const auto& c : cases) {
    const std::string shown = c.command.substr(0, 20);
    ProgramRun run;
    run.program = "/bin/sh";
    run.args = {"-c",
                "rm -f shared.txt; \"$0\" " + c.command +
                    " > one.txt; for i in 1 2 3 4 5 6 7 8; "
                    "do \"$0\" " +
                    c.command + " >> shared.txt & done; wait",
                RETFILE_BINARY};
    run.cwd = dir.path();
    run.timeout_s = 120;
    // `wait` without operands gives 0 however the background runs end, so this checks the script
    // as a whole. Whether the eight runs did their work shows in the lines counted below.
    ASSERT_EQ(run_program(run).exit_code, 0) << shown;
    const std::vector<unsigned char> one = dir.read("one.txt");
    // Guards the test's own premise: output that fits one write could hardly be cut into. If a
    // case shrinks below 128 KiB this stops the test before it passes without proving anything.
    ASSERT_GT(one.size(), 128u * 1024) << shown;
    // The order in which the runs get their turn is open, but how often a line occurs is not. So
    // lines are compared as multisets, each line of the single run expected eight times, which
    // also handles lines that repeat within one run.
    std::multiset<std::string> expected;
    std::istringstream one_lines(std::string(one.begin(), one.end()));
    for (std::string line; std::getline(one_lines, line);) {
      for (int i = 0; i < 8; ++i) expected.insert(line);
    }
    std::multiset<std::string> lines;
    const std::vector<unsigned char> shared = dir.read("shared.txt");
    std::istringstream shared_lines(std::string(shared.begin(), shared.end()));
    for (std::string line; std::getline(shared_lines, line);) {
      if (c.json) {
        // With exceptions turned off a line that does not parse gives a discarded value, for which
        // is_object() is false. The assertion can then show the start of the cut line instead of
        // ending in an exception.
        const nlohmann::json parsed = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << shown << ": " << line.substr(0, 200);
      }
      lines.insert(line);
    }
    // The sizes are compared first because a failure there prints two numbers. The comparison of
    // the contents says only true or false, as printing thousands of lines would help nobody.
    EXPECT_EQ(lines.size(), expected.size()) << shown;
    EXPECT_TRUE(lines == expected) << shown;
  }
}

// The bytes a terminal may take as a command: none reaches it, whatever a
// file is named; a newline is only ever the end of a line.
bool holds_control_byte(const std::string& text) {
  // The cast matters where char is signed: \x9b would be -101 there, below 0x20 for the wrong
  // reason, and the upper range would match nothing. The ranges are the controls below the space,
  // DEL at 0x7F, and 0x80 to 0x9F, which some terminals take as controls of one byte.
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\n') || (byte >= 0x7F && byte <= 0x9F);
  });
}

TEST(RetfileProgram, NoFileNameReachesTheTerminalAsControlBytes) {
  // In the third name the literal is split after \x9b because a hex escape takes all hex digits
  // that follow; joined, the 2 of "2J" would become part of the number. Each name starts with
  // plain letters, which serve as its label in a failure message.
  const std::vector<std::string> names = {
      "ESC\x1b]0;PWNED\x07.R88",
      "BEL\x07.R88",
      "CSI\x9b"
      "2J.R88",
      "CR\rX.R88",
      "BS\b\b.R88",
      "NL\nX.R88",
  };
  // NAME stands for the file name under test. The same make appears twice on purpose: the first
  // run creates the file, and the second meets it without --force and has to name it in its
  // refusal. Names below `none/` do not exist, so those rows reach the messages about files that
  // cannot be read.
  const std::vector<std::vector<std::string>> commands = {
      {"dump", "none/NAME"},
      {"tree", "none/NAME"},
      {"check", "NAME"},
      {"check", "none/NAME", "--json"},
      {"check", "none/NAME"},
      {"compare", "NAME", "M.R88"},
      {"compare", "NAME", "none/NAME"},
      {"make", "empty.txt", "made-NAME"},
      {"make", "empty.txt", "made-NAME"},
      {"make", "none/NAME", "X.R88"},
      {"explain", "NAME"},
      {"explain", "none/NAME"},
      {"explain", "none/NAME", "--json"},
      {"plan", "-ATAX", "-COUT"},
  };
  // Runs the whole list in one fresh folder and keeps the order of the commands, which the
  // repeated make relies on. TAX holds a return under the same name, so plan has to print it as
  // well.
  const auto run_all = [&](const std::string& name) {
    TempDir dir;
    dir.write(name, small_return(1));
    dir.write("M.R88", small_return(2));
    dir.write("empty.txt", {});
    dir.make_dir("TAX");
    dir.make_dir("OUT");
    dir.write("TAX/" + name, small_return(3));
    std::vector<ProgramResult> results;
    // The arguments are copied, since NAME is replaced in them and the list is needed again for
    // the next name. Only the first NAME in an argument is replaced, and 4 is its length.
    for (std::vector<std::string> args : commands) {
      for (std::string& arg : args) {
        if (const std::size_t at = arg.find("NAME"); at != std::string::npos) {
          arg.replace(at, 4, name);
        }
      }
      results.push_back(retfile(dir, args));
    }
    return results;
  };
  // A harmless name gives the pattern for what each command should do. Every odd name must then
  // lead to the same exit codes and the same number of lines, so the escaping may change how a
  // name looks and nothing else.
  const std::vector<ProgramResult> plain = run_all("PLAIN.R88");
  for (const std::string& name : names) {
    const std::vector<ProgramResult> results = run_all(name);
    for (std::size_t i = 0; i < commands.size(); ++i) {
      // The label ends before the first control byte of the name, giving for example "ESC" or
      // "CSI", so a failing test does not itself send such bytes to the terminal.
      const std::string shown = commands[i][0] + " " + commands[i][1] + " with " +
                                name.substr(0, name.find_first_of("\x1b\x07\x9b\r\b\n"));
      const ProgramResult& r = results[i];
      EXPECT_EQ(r.exit_code, plain[i].exit_code) << shown;
      EXPECT_FALSE(holds_control_byte(r.output)) << shown;
      EXPECT_FALSE(holds_control_byte(r.errors)) << shown;
      // holds_control_byte lets a newline pass, so a name with a raw newline has to be caught by
      // counting. "NL\nX.R88" printed as it is would give one line more than PLAIN.R88 does.
      EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'),
                std::count(plain[i].output.begin(), plain[i].output.end(), '\n'))
          << shown;
      EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'),
                std::count(plain[i].errors.begin(), plain[i].errors.end(), '\n'))
          << shown;
      EXPECT_FALSE(r.output.empty() && r.errors.empty()) << shown;
    }
  }
  // A control byte is shown as the \xNN that would write it.
  TempDir dir;
  // The folder is new and empty, so check cannot read the file and has to print its name. The
  // expected text has a doubled backslash in the source, meaning the four characters \x1b and not
  // the byte.
  const ProgramResult told = retfile(dir, {"check", names[0]});
  EXPECT_EQ(told.output, "ESC\\x1b]0;PWNED\\x07.R88: cannot read: No such file or directory\n");
}

// Runs the converter itself in the test's folder, with its screen as plain text so that messages
// can be searched for in the output. It stands beside retfile() so that a test can compare what
// one program says with what the other does.
ProgramResult convert(const TempDir& dir, std::vector<std::string> args) {
  ProgramRun run;
  run.program = CONVERT_BINARY;
  run.args = std::move(args);
  run.cwd = dir.path();
  run.env = {"CONVERT_SCREEN=text"};
  return run_program(run);
}

// check's exit code is 0 when every file is well formed, 1 when one is not,
// 2 when one cannot be read or its year told, as cmp's is; each JSON line
// has the file's own status.
TEST(RetfileProgram, CheckExitsAsCmpDoesAndTellsEachStatus) {
  TempDir dir;
  dir.write("GOOD.R88", small_return(1));
  dir.write("BAD.R88", testing_support::damaged_return());
  dir.write("UNTOLD.DAT", {});
  // In each row the exit code is the highest of the statuses, so 2 outweighs 1 wherever it stands:
  // {1, 2, 0} gives 2, and {2, 1} gives 2 as well. The statuses keep the order of the arguments,
  // which shows that a bad or missing file does not end the run.
  const struct {
    std::vector<std::string> files;
    int exit_code;
    std::vector<int> statuses;
  } cases[] = {
      {{"GOOD.R88"}, 0, {0}},
      {{"GOOD.R88", "BAD.R88"}, 1, {0, 1}},
      {{"BAD.R88", "NONE.R88", "GOOD.R88"}, 2, {1, 2, 0}},
      {{"UNTOLD.DAT", "BAD.R88"}, 2, {2, 1}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), c.files.begin(), c.files.end());
    // Each case runs twice, as text and with --json, because the form of the output must not
    // change the exit code.
    EXPECT_EQ(retfile(dir, args).exit_code, c.exit_code) << c.files[0];
    args.push_back("--json");
    const ProgramResult json = retfile(dir, args);
    EXPECT_EQ(json.exit_code, c.exit_code) << c.files[0];
    std::istringstream lines(json.output);
    std::vector<int> statuses;
    for (std::string line; std::getline(lines, line);) {
      statuses.push_back(nlohmann::json::parse(line).at("status").get<int>());
    }
    EXPECT_EQ(statuses, c.statuses) << c.files[0];
  }
  EXPECT_EQ(retfile(dir, {"check", "UNTOLD.DAT"}).output,
            "UNTOLD.DAT: cannot tell its tax year; give --year\n");
}

// A file that retconvert takes, but that no tax package wrote, is OK with a
// note of what make would warn of.
TEST(RetfileProgram, CheckNotesAReturnWithoutItsHeaderOrForms) {
  TempDir dir;
  // A file of no bytes at all is still OK for check, with a note for each of the three things it
  // lacks. The notes stand in one order, separated by semicolons, and do not raise the exit code.
  dir.write("EMPTY.R88", {});
  dir.write("t.txt", text_bytes("header\nsummary\n"));
  ASSERT_EQ(retfile(dir, {"make", "t.txt", "NOFORMS.R88"}).exit_code, 0);
  dir.write("t89.txt", text_bytes("year 1989\nsummary\nform\n"));
  ASSERT_EQ(retfile(dir, {"make", "t89.txt", "BARE.R89"}).exit_code, 0);
  const ProgramResult r = retfile(dir, {"check", "EMPTY.R88", "NOFORMS.R88", "BARE.R89"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output,
            "EMPTY.R88: OK; it has no header record; it has no summary record; it has no forms\n"
            "NOFORMS.R88: OK; it has no forms\n"
            "BARE.R89: OK; it has no header record\n");
  // In JSON the notes are an array of the same sentences, so a script does not have to split the
  // text line.
  const ProgramResult json = retfile(dir, {"check", "NOFORMS.R88", "--json"});
  EXPECT_EQ(nlohmann::json::parse(json.output).at("notes"),
            nlohmann::json::array({"it has no forms"}));
}

// A file whose name does not tell its year is read as the year its content
// reads as.
TEST(RetfileProgram, TheYearOfAFileWithoutItsExtensionIsReadFromItsContent) {
  TempDir dir;
  dir.write("A.R88", small_return(1));
  dir.write("A88.DAT", small_return(1));
  // The converter writes A.R89 from A.R88, which gives a real 1989 return. Its copy under .DAT has
  // the same bytes but a name that tells no year; A88.DAT above is the same for 1988.
  ASSERT_EQ(convert(dir, {"-!", "-2"}).exit_code, 0);
  std::filesystem::copy_file(dir / "A.R89", dir / "A89.DAT");
  for (const std::string command : {"dump", "tree", "check"}) {
    for (const std::string year : {"88", "89"}) {
      const ProgramResult named = retfile(dir, {command, "A.R" + year});
      const ProgramResult read = retfile(dir, {command, "A" + year + ".DAT"});
      EXPECT_EQ(read.exit_code, 0) << command << " " << year << read.errors;
      // Output may begin with the file's name, as check's does: "A.R88: OK" against "A88.DAT: OK".
      // Cutting up to the first space or newline removes that word, and the rest must match to the
      // byte.
      EXPECT_EQ(read.output.substr(read.output.find_first_of(" \n")),
                named.output.substr(named.output.find_first_of(" \n")))
          << command << " " << year;
    }
  }
  EXPECT_EQ(retfile(dir, {"compare", "A.R88", "A88.DAT"}).output, "identical\n");
  // explain is left out of the loop because it takes 1988 returns only. Here it has to find out
  // from the content that A89.DAT is of the other year, and say so instead of calling it damaged.
  const ProgramResult explained = retfile(dir, {"explain", "A89.DAT"});
  EXPECT_EQ(explained.exit_code, 1);
  EXPECT_EQ(explained.errors,
            "retfile: A89.DAT: this is a 1989 return; explain takes a 1988 return\n");
}

TEST(RetfileProgram, ExplainTakesStandardInputAndAFileAfterTheEndOfOptions) {
  TempDir dir;
  dir.write("A.R88", small_return(7));
  dir.write("-A.R88", small_return(7));
  const ProgramResult named = retfile(dir, {"explain", "A.R88", "-2"});
  ASSERT_EQ(named.exit_code, 0);
  // The first line names the source, so it is cut off at its newline and written out again for
  // each of the other runs. What follows must be the same whether the return comes by name, from
  // standard input or after the end of the options.
  const std::string told = named.output.substr(named.output.find('\n'));
  ProgramRun run;
  run.program = RETFILE_BINARY;
  run.cwd = dir.path();
  run.args = {"explain", "-2", "-"};
  const std::vector<unsigned char> bytes = small_return(7);
  run.input.assign(bytes.begin(), bytes.end());
  const ProgramResult piped = run_program(run);
  EXPECT_EQ(piped.exit_code, 0) << piped.errors;
  EXPECT_EQ(piped.output, "Converting standard input with option -2:" + told);
  const ProgramResult dashed = retfile(dir, {"explain", "-2", "--", "-A.R88"});
  EXPECT_EQ(dashed.exit_code, 0) << dashed.errors;
  EXPECT_EQ(dashed.output, "Converting -A.R88 with option -2:" + told);
  // Without "--" the same name is read as an option, which is a usage error with exit code 2,
  // although a file of that name exists.
  EXPECT_EQ(retfile(dir, {"explain", "-A.R88"}).exit_code, 2);
}

// The counts under --form are those of that form and its lines alone.
TEST(RetfileProgram, ExplainOfOneFormCountsThatForm) {
  TempDir dir;
  // Form 0 has two lines and form 1 has one, so the three totals differ from each other: 2 forms
  // with 3 lines for the whole, 1 with 2 for the first, 1 with 1 for the second. Totals of the
  // whole return printed for a single form would be noticed.
  dir.write("t.txt", text_bytes("header\nsummary\nautolink\nform form_type=1\n"
                                "  line line_number=0 text=\"A\"\n"
                                "  line line_number=1 text=\"B\"\n"
                                "form form_type=3 parent_type=1 parent_instance=1 parent_line=20\n"
                                "  line line_number=0 amount=5\n"));
  ASSERT_EQ(retfile(dir, {"make", "t.txt", "A.R88"}).exit_code, 0);
  const ProgramResult whole = retfile(dir, {"explain", "A.R88", "-2"});
  const ProgramResult first = retfile(dir, {"explain", "A.R88", "-2", "--form", "0"});
  // The option is given once as two words and once with an equals sign, so both spellings are
  // covered.
  const ProgramResult second = retfile(dir, {"explain", "A.R88", "-2", "--form=1"});
  // Takes the text from the last "Forms: " to the end, because the totals close the output.
  // Searching from the back keeps an earlier line with the same word from being taken for them.
  const auto counts = [](const std::string& output) {
    return output.substr(output.rfind("Forms: "));
  };
  EXPECT_EQ(counts(whole.output), "Forms: 2 carried, 0 dropped. Lines: 3 carried, 0 dropped.\n");
  EXPECT_EQ(counts(first.output), "Forms: 1 carried, 0 dropped. Lines: 2 carried, 0 dropped.\n");
  EXPECT_EQ(counts(second.output), "Forms: 1 carried, 0 dropped. Lines: 1 carried, 0 dropped.\n");
}

// retfile --help lists every option that a command's own help gives, and
// each command's help tells its exit codes.
TEST(RetfileProgram, TheHelpListsEveryOptionAndEachCommandsExitCodes) {
  TempDir dir;
  const std::string usage = retfile(dir, {"--help"}).output;
  for (const std::string command :
       {"dump", "make", "tree", "check", "compare", "explain", "plan"}) {
    const ProgramResult help = retfile(dir, {"help", command});
    EXPECT_NE(help.output.find("\nExit codes: 0 "), std::string::npos) << command;
    // The search for the line break starts at character 60, so a break within the first 60 does
    // not end the synopsis and one that runs over two lines is still read. The explanations
    // further down are left out, as the options they mention are not the synopsis.
    const std::string synopsis = help.output.substr(0, help.output.find("\n", 60));
    std::istringstream words(synopsis);
    for (std::string word; words >> word;) {
      const std::size_t dash = word.find("--");
      if (dash == std::string::npos) continue;
      // An option ends at a bracket, a bar or the end of the word. For "[--json]" the dashes are
      // at 1 and the bracket at 7, which gives the six characters of "--json"; where no such end
      // is found, the rest of the word is taken.
      const std::string option = word.substr(dash, word.find_first_of("]| ", dash) - dash);
      const std::size_t line = usage.find("  " + command + " ");
      ASSERT_NE(line, std::string::npos) << command;
      // The search begins after the first line of the command's entry, so the text looked at
      // reaches at least into the next line, up to a break that is followed by two spaces. Options
      // that the usage carries over to a continuation line are found that way.
      const std::size_t next = usage.find("\n  ", usage.find('\n', line) + 1);
      EXPECT_NE(usage.substr(line, next - line).find(option), std::string::npos)
          << command << " " << option;
    }
  }
}

// The text of a return of about 30 MB, and an earlier OUT that must stay.
void make_big_text(const TempDir& dir) {
  // The text is made by dumping a return of 12 MB; as text it takes far more room. BIG.R88 is
  // removed again, because the tests that use this helper compare the whole listing of the folder.
  dir.write("BIG.R88", return_of_megabytes(12));
  ProgramRun run;
  run.program = "/bin/sh";
  run.args = {"-c", "\"$0\" dump BIG.R88 > big.txt && rm BIG.R88", RETFILE_BINARY};
  run.cwd = dir.path();
  run.timeout_s = 120;
  // An ASSERT leaves only the function it stands in, and needs that function to return nothing. If
  // the dump fails, the failure is recorded here but the calling test goes on.
  ASSERT_EQ(run_program(run).exit_code, 0);
  // Three bytes that no return could be mistaken for, so a test sees at once whether OUT was
  // touched.
  dir.write("OUT.R88", {'o', 'l', 'd'});
}

// Looks at the names directly in the folder, not below it, for the part that retfile's temporaries
// carry. The signal tests call it while make is running, to know that the writing has begun.
bool holds_a_temporary(const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".retfile-") != std::string::npos) return true;
  }
  return false;
}

// A signal that ends make while it writes leaves OUT as it was and nothing
// beside it, as the converter leaves its 1989 returns.
TEST(RetfileMake, AnEndingSignalKeepsOutAndTakesTheTemporaryAway) {
  TempDir dir;
  make_big_text(dir);
  // The list mixes signals from the keyboard and from other programs with timer, CPU limit and
  // real-time ones, whose default is also to end the process. A clean-up that knew just the usual
  // two or three would leave its temporary behind for the others.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGALRM, SIGXCPU, SIGRTMIN}) {
    ProgramRun run;
    run.program = RETFILE_BINARY;
    run.args = {"make", "big.txt", "OUT.R88", "--force"};
    run.cwd = dir.path();
    run.timeout_s = 120;
    run.signal_to_send = signal;
    // The signal is held back until the temporary exists. Sent earlier, it would end make before
    // there was anything to clean up; the text is so large that make is still busy when the
    // temporary is seen.
    run.signal_when = [&](int) { return holds_a_temporary(dir.path()); };
    const ProgramResult r = run_program(run);
    // make must be seen to die of the signal itself and not to exit with a code of its own, so
    // that a shell or a script that started it learns what happened.
    EXPECT_EQ(r.signal, signal) << strsignal(signal) << ": exit " << r.exit_code;
    EXPECT_EQ(dir.read("OUT.R88"), (std::vector<unsigned char>{'o', 'l', 'd'})) << signal;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"OUT.R88", "big.txt"})) << signal;
  }
  // A return for standard output is built in TMPDIR, and taken away too.
  dir.make_dir("tmp");
  ProgramRun run;
  run.program = RETFILE_BINARY;
  run.args = {"make", "big.txt", "-", "--year", "1988"};
  run.cwd = dir.path();
  run.env = {"TMPDIR=" + (dir / "tmp")};
  run.timeout_s = 120;
  run.signal_to_send = SIGTERM;
  // The place to watch is now the folder in TMPDIR, since with "-" there is no OUT to put a
  // temporary beside. Nothing may have reached standard output when the signal comes: the return
  // is sent only once it has been built.
  run.signal_when = [&](int) { return holds_a_temporary(dir / "tmp"); };
  const ProgramResult r = run_program(run);
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(dir.list("tmp"), std::vector<std::string>{});
}

// Under a file-size limit make says so and gives 1, and leaves OUT as it was.
TEST(RetfileMake, AFileSizeLimitGivesAMessageAndOneAndKeepsOut) {
  TempDir dir;
  make_big_text(dir);
  dir.make_dir("tmp");
  const struct {
    std::string out;
    std::string errors;
  } cases[] = {
      {"OUT.R88", "retfile: cannot write OUT.R88: File too large\n"},
      {"-", "retfile: cannot write standard output: File too large\n"},
  };
  // The folder carries over from one case to the next, so the old OUT and the empty tmp are
  // checked after both. That also shows that a return meant for standard output does not touch
  // OUT.R88.
  for (const auto& c : cases) {
    ProgramRun run;
    run.program = "/bin/sh";
    // `exec` puts make in the shell's place, so the exit code or signal seen is make's own, while
    // the limit stays in force. POSIX counts it in blocks of 512 bytes, which makes 4096 of them 2
    // MB, far below the 12 MB return. Passing the limit raises SIGXFSZ, which would end a program
    // that did not deal with it.
    run.args = {"-c", "ulimit -f 4096; exec \"$0\" make big.txt " + c.out + " --force --year 1988",
                RETFILE_BINARY};
    run.cwd = dir.path();
    run.env = {"TMPDIR=" + (dir / "tmp")};
    run.timeout_s = 120;
    const ProgramResult r = run_program(run);
    EXPECT_EQ(r.exit_code, 1) << c.out << ": signal " << r.signal;
    EXPECT_EQ(r.errors, c.errors);
    EXPECT_EQ(r.output, "") << c.out;
    EXPECT_EQ(dir.read("OUT.R88"), (std::vector<unsigned char>{'o', 'l', 'd'}));
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"OUT.R88", "big.txt", "tmp"}));
    EXPECT_EQ(dir.list("tmp"), std::vector<std::string>{});
  }
}

// make holds no more of a large text, or of the return it builds, than of a
// small one.
TEST(RetfileMake, AHugeTextIsMadeInTheSameMemoryAsASmallOne) {
  TempDir dir;
  make_big_text(dir);
  dir.write("small.txt", text_bytes("header\nsummary\nform\n  line line_number=0 amount=5\n"));
  // Both texts are made into the same NEW.R88, the small one first, which is why --force is given.
  // The big return is the one that stands there when the test compares the bytes at its end.
  const auto made = [&](const std::string& text) {
    ProgramRun run;
    run.program = RETFILE_BINARY;
    run.args = {"make", text, "NEW.R88", "--force"};
    run.cwd = dir.path();
    // Under AddressSanitizer the memory that each line frees is held back
    // for a while; that is the sanitizer's, not make's.
    run.env = {"ASAN_OPTIONS=quarantine_size_mb=0"};
    run.timeout_s = 120;
    return run_program(run);
  };
  const ProgramResult small = made("small.txt");
  const ProgramResult big = made("big.txt");
  ASSERT_EQ(small.exit_code, 0) << small.errors;
  ASSERT_EQ(big.exit_code, 0) << big.errors;
  EXPECT_LE(big.max_rss_kb, small.max_rss_kb + 1024) << small.max_rss_kb << " KiB for a small one";
  // The text came from a dump of this very return, so equal bytes show that dump and make undo
  // each other at full size, and that the low memory was not bought by leaving something out.
  EXPECT_EQ(dir.read("NEW.R88"), return_of_megabytes(12));
}

// Each way retfile puts a file it built in place of OUT, with the command
// that writes the same bytes to standard output instead.
struct Placing {
  std::string what;
  std::vector<std::string> args;
  // The name relative to the test's folder. It has to be the one that `args` names, since
  // set_up_placing writes the earlier file there and the tests look for the result there.
  std::string out;
  bool earlier;  // whether an earlier OUT stands
  // Has to give the same bytes as `args` puts into OUT. The test of failed flushes takes their
  // size from here to choose which flush fails, and compares the new file with them.
  std::vector<std::string> to_standard_output;
};

// Without an earlier file the make needs no --force, and with one it does, so `earlier` and `args`
// have to be changed together. explain's page is replaced without such an option. Returns for
// standard output name their year because "-" cannot tell it.
const Placing kPlacings[] = {
    {"make over an earlier OUT",
     {"make", "a.txt", "OUT.R88", "--force"},
     "OUT.R88",
     true,
     {"make", "a.txt", "-", "--year", "1988"}},
    {"make of a new OUT",
     {"make", "a.txt", "NEW.R88"},
     "NEW.R88",
     false,
     {"make", "a.txt", "-", "--year", "1988"}},
    {"explain's page over an earlier one",
     {"explain", "--html", "-o", "page.html", "A.R88"},
     "page.html",
     true,
     {"explain", "--html", "A.R88"}},
};

const std::vector<unsigned char> kEarlier = {'o', 'l', 'd'};

// A folder for one placing: its text, its return, and its earlier OUT.
void set_up_placing(const TempDir& dir, const Placing& placing) {
  // Both inputs are written for every placing, though make reads just the text and explain just
  // the return. The folder thus starts the same way each time, apart from the earlier OUT.
  dir.write("a.txt", text_bytes("header\nsummary\nform\n  line line_number=0 amount=5\n"));
  dir.write("A.R88", small_return());
  if (placing.earlier) dir.write(placing.out, kEarlier);
}

// retfile under the stand-in for the disk, with `env` besides.
ProgramResult retfile_on_the_stand_in(const TempDir& dir, const std::vector<std::string>& args,
                                      std::vector<std::string> env) {
  ProgramRun run;
  run.program = RETFILE_BINARY;
  run.args = args;
  run.cwd = dir.path();
  run.env = std::move(env);
  // The library is loaded ahead of the program's own, so its versions of the disk calls are found
  // first. AddressSanitizer wants its runtime to come first and would stop the program over that,
  // so the check of the order is turned off.
  run.env.insert(run.env.end(),
                 {"LD_PRELOAD=" DISK_STAND_IN, "ASAN_OPTIONS=verify_asan_link_order=0"});
  run.timeout_s = 120;
  return run_program(run);
}

// A file retfile built takes OUT's name only once its bytes are on the
// disk, and the name is flushed after: a power cut leaves under OUT either
// the earlier file or the whole new one, never an empty one.
TEST(RetfilePlacing, TheDataIsFlushedThenNamedThenItsFolderFlushed) {
  for (const Placing& placing : kPlacings) {
    SCOPED_TRACE(placing.what);
    TempDir dir;
    set_up_placing(dir, placing);
    const ProgramResult result =
        retfile_on_the_stand_in(dir, placing.args, {"CONVERT_TEST_TRACE=" + dir / "trace"});
    ASSERT_EQ(result.exit_code, 0) << result.errors;
    // The folder and OUT are looked up after the run, because their inode numbers are what the
    // trace is compared with. The file that was flushed before it had its name must be the one
    // that now bears it.
    struct stat folder {};
    struct stat out {};
    ASSERT_EQ(::stat(dir.path().c_str(), &folder), 0);
    ASSERT_EQ(::stat((dir / placing.out).c_str(), &out), 0);
    std::vector<std::string> flushes_and_names;
    const std::vector<unsigned char> trace = dir.read("trace");
    std::istringstream events(std::string(trace.begin(), trace.end()));
    for (std::string event; std::getline(events, event);) {
      // Lines that begin with "told " are set aside; what remains are the flushes and the giving
      // of the name, whose order is the subject of the test.
      if (event.rfind("told ", 0) != 0) flushes_and_names.push_back(event);
    }
    const std::string inode = std::to_string(out.st_ino);
    // The list must match exactly: the data, then the name, then the folder. A flush that is
    // missing, doubled or out of turn fails it, and so does a copy into OUT, since the copy would
    // have another inode than the file that was flushed.
    EXPECT_EQ(flushes_and_names,
              (std::vector<std::string>{"data " + inode, "name " + inode + " " + placing.out,
                                        "dir " + std::to_string(folder.st_ino)}));
  }
}

// A flush that fails is told, and gives 1. Before the name is given the
// earlier OUT stays; after it, OUT holds the new file, whose name the disk
// may not keep. Nothing is left beside it either way.
TEST(RetfilePlacing, AFailedFlushIsToldAndGivesOne) {
  for (const Placing& placing : kPlacings) {
    for (const bool of_the_folder : {false, true}) {
      SCOPED_TRACE(placing.what + (of_the_folder ? ", the folder's flush" : ", the data's flush"));
      TempDir dir;
      set_up_placing(dir, placing);
      const ProgramResult built = retfile(dir, placing.to_standard_output);
      ASSERT_EQ(built.exit_code, 0) << built.errors;
      // Taken after the run to standard output, so the comparison at the end concerns the failing
      // run alone.
      const std::vector<std::string> before = dir.list();
      const ProgramResult result = retfile_on_the_stand_in(
          dir, placing.args,
          {of_the_folder ? "CONVERT_TEST_FAIL_DIRECTORY_FLUSH=1"
                         : "CONVERT_TEST_FAIL_FLUSH_SIZE=" + std::to_string(built.output.size())});
      EXPECT_EQ(result.exit_code, 1);
      EXPECT_EQ(result.errors, "retfile: cannot write " + placing.out + ": Input/output error\n");
      // When the folder's flush fails the name has already been given, so the whole new file
      // stands under OUT. When the data's flush fails there are two outcomes: an earlier file
      // keeps its bytes, and where there was none the listing below shows that none appeared.
      if (of_the_folder) {
        EXPECT_EQ(dir.read(placing.out), text_bytes(built.output));
      } else if (placing.earlier) {
        EXPECT_EQ(dir.read(placing.out), kEarlier);
      }
      std::vector<std::string> after = before;
      // This is the one case of the four that adds a name to the folder. The list is sorted again
      // because dir.list() gives names in order: NEW.R88 belongs between A.R88 and a.txt.
      if (!placing.earlier && of_the_folder) {
        after.push_back(placing.out);
        std::sort(after.begin(), after.end());
      }
      EXPECT_EQ(dir.list(), after);
    }
  }
}

// Every file below `dir`, hidden ones too, with its bytes.
std::map<std::string, std::vector<unsigned char>> tree_of(const TempDir& dir) {
  std::map<std::string, std::vector<unsigned char>> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    const std::string name = std::filesystem::relative(entry.path(), dir.path()).string();
    // A directory is entered with no bytes, so a folder that a program creates shows up as a new
    // key even when nothing is in it.
    files[name] = entry.is_regular_file() ? dir.read(name) : std::vector<unsigned char>{};
  }
  return files;
}

// A row of the plan: "DOS path (host path) -> 1989 DOS path (host path): verdict".
struct PlanRow {
  std::string dos_path, host_path, dos_path_1989, host_path_1989, verdict;
};

std::vector<PlanRow> plan_rows(const std::string& output) {
  std::vector<PlanRow> rows;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // In "TAX\JO.R88 (/r/TAX/Jo.R88) -> OUT\JO.R89 (/r/OUT/jo.r89): converted" the marks found are
    // the first " (", the ") -> ", the next " (" and the "): " after it. The five fields lie
    // between them, and the added 2, 5 and 3 are the lengths of the marks. A line without the
    // first two, such as the closing sum, is no row.
    const std::size_t open = line.find(" (");
    const std::size_t arrow = line.find(") -> ");
    if (open == std::string::npos || arrow == std::string::npos) continue;
    const std::size_t open_1989 = line.find(" (", arrow);
    const std::size_t close_1989 = line.find("): ", open_1989);
    rows.push_back({line.substr(0, open), line.substr(open + 2, arrow - open - 2),
                    line.substr(arrow + 5, open_1989 - arrow - 5),
                    line.substr(open_1989 + 2, close_1989 - open_1989 - 2),
                    line.substr(close_1989 + 3)});
  }
  return rows;
}

// Host names that are long, mixed in case, or the same but for case, a
// damaged return among them, and an earlier 1989 return under a host name
// of its own, in three-letter directories.
void make_batch_tree(const TempDir& dir) {
  dir.make_dir("TAX");
  dir.make_dir("OUT");
  dir.write("TAX/MyTaxReturnFor1988.r88", small_return(11));
  // This name and the next are the same but for case, so the file system has to tell them apart.
  // DOS does not: one of the two keeps MIXED.R88 as its DOS name and the other gets an alias.
  dir.write("TAX/mixed.R88", small_return(22));
  dir.write("TAX/MIXED.r88", small_return(33));
  dir.write("TAX/Jo.R88", small_return(44));
  // Not a return, so it must appear neither in a plan nor in what the converter writes.
  dir.write("TAX/notes.txt", {'n'});
  dir.write("TAX/BAD.R88", testing_support::damaged_return());
  dir.write("OUT/jo.r89", {'o', 'l', 'd'});
}

// Gives the wording that the plan uses for its figures: 1 gives "1 form", while 0 and 2 give "0
// forms" and "2 forms".
std::string counted(int n, const std::string& what) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// Every row of a plan is the line of the converter's report for the same
// options, in the same keys: the figures of that option, on that return's
// row, for returns of no forms and of no lines too; and so are the totals.
TEST(RetfilePlan, EachRowIsTheReportsLineForTheSameOptions) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"-1"}, {"-2"}, {"-2", "-BS*"}}) {
    const std::string shown = options.empty() ? "no option" : options[0];
    TempDir dir;
    dir.write("A.R88", small_return(1));
    dir.write("BAD.R88", testing_support::damaged_return());
    dir.write("NOFORMS.R88", testing_support::return_of_records(""));
    dir.write("NOLINES.R88", testing_support::return_of_records("form\n"));
    ASSERT_EQ(
        retfile(dir, {"make", std::string(SOURCE_DIR) + "/examples/schedule.txt", "SCHEDULE.R88"})
            .exit_code,
        0);
    // The JSON plan runs first; erasing the element after "plan" removes --json and leaves the
    // same options for the text plan. Both run before the converter, so they see the folder as the
    // converter will find it.
    std::vector<std::string> args = {"plan", "--json"};
    args.insert(args.end(), options.begin(), options.end());
    const ProgramResult planned = retfile(dir, args);
    args.erase(args.begin() + 1);
    const ProgramResult planned_text = retfile(dir, args);

    ProgramRun run;
    run.program = CONVERT_BINARY;
    // Without -!, which would take the place of the option: the key wait
    // ends with standard input.
    run.args = options;
    run.cwd = dir.path();
    run.env = {"CONVERT_SCREEN=text", "CONVERT_REPORT=report.jsonl"};
    const ProgramResult converted = run_program(run);
    std::vector<nlohmann::json> report;
    const std::vector<unsigned char> report_bytes = dir.read("report.jsonl");
    std::istringstream report_lines(std::string(report_bytes.begin(), report_bytes.end()));
    // The report has one line per return and a last one with the totals. The format is dropped
    // because it names the program that wrote the document and so differs from the plan's by
    // design.
    for (std::string line; std::getline(report_lines, line);) {
      nlohmann::json told = nlohmann::json::parse(line);
      told.erase("format");
      // The report keeps its damage as a sentence for now; the data is beside it.
      if (told.contains("damage_detail")) {
        told["damage"] = told["damage_detail"];
        told.erase("damage_detail");
      }
      report.push_back(told);
    }

    const nlohmann::json plan = nlohmann::json::parse(planned.output);
    const nlohmann::json& rows = plan.at("files");
    // The one extra line in the report is its totals. With "-BS*" the mask may leave a single
    // return, SCHEDULE.R88; the other options must cover all five, or the comparison would pass on
    // too little.
    ASSERT_EQ(rows.size() + 1, report.size()) << shown << "\n" << planned.output;
    ASSERT_GE(rows.size(), options.size() > 1 ? 1u : 5u) << shown;
    // The counts and the exit code; a plan's one document names no run.
    nlohmann::json totals = report.back();
    totals.erase("directory");
    totals.erase("drives");
    EXPECT_EQ(plan.at("totals"), totals) << shown;
    EXPECT_EQ(plan.at("totals").at("exit_code"), converted.exit_code) << shown;
    // The plan gives 0 only if every return would convert. That is its own rule and need not agree
    // with the converter's exit code, which is compared through the totals above.
    EXPECT_EQ(planned.exit_code, report.back().at("converted") == rows.size() ? 0 : 1) << shown;
    std::istringstream text(planned_text.output);
    std::string text_row;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      nlohmann::json row = rows[i];
      nlohmann::json told = report[i];
      // A return that is not written has no 1989 file behind its name after
      // the run; the plan names the one it would have written.
      if (told.at("result") != 0) {
        row.erase("host_path_1989");
        told.erase("host_path_1989");
      }
      EXPECT_EQ(row, told) << shown;
      // The text plan has its rows in the same order as the JSON one, so reading one line per turn
      // keeps the two in step.
      ASSERT_TRUE(std::getline(text, text_row)) << shown;
      if (told.at("result") == 0) {
        // The last "): " ends the 1989 host path, and the verdict follows it. Its figures must be
        // those of the report, so text, JSON and the real run agree on each converted return.
        EXPECT_EQ(text_row.substr(text_row.rfind("): ") + 3),
                  "converted with " + counted(told.at("forms").get<int>(), "form") + " and " +
                      counted(told.at("lines").get<int>(), "line"))
            << shown;
      }
    }
  }
}

// The plan is taken first, and the converter then runs with the same options in the same folder.
// Comparing the files before and after shows two things: the plan itself wrote nothing, and the
// converter wrote what the plan had named.
TEST(RetfilePlan, SaysWhatARealRunThenWrites) {
  // The sets vary how a folder can be typed, with a trailing backslash or in small letters, and
  // add masks for the name, a -D option and a start with or without -!.
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-2", "-ATAX", "-COUT\\"},
        {"-!", "-2", "-ATAX\\", "-COUT"},
        {"-Atax", "-Cout", "-BM*"},
        {"-ATAX", "-COUT", "-BJO", "-Dnew"}}) {
    TempDir dir;
    make_batch_tree(dir);
    // The plan prints resolved host paths. The temporary folder may itself be reached through a
    // link, so the root is resolved too before the paths are compared.
    const std::string root = std::filesystem::canonical(dir.path()).string();
    const auto before = tree_of(dir);

    std::vector<std::string> plan_args = {"plan"};
    plan_args.insert(plan_args.end(), options.begin(), options.end());
    const ProgramResult plan = retfile(dir, plan_args);
    const std::string shown = options[0] + " " + options[1];
    EXPECT_EQ(tree_of(dir), before) << shown << ": the plan wrote";
    EXPECT_EQ(plan.errors, "") << shown;
    const std::vector<PlanRow> rows = plan_rows(plan.output);
    ASSERT_FALSE(rows.empty()) << shown << "\n" << plan.output;

    const ProgramResult run = convert(dir, options);
    int failed = 0;
    std::set<std::string> written;
    for (const PlanRow& row : rows) {
      ASSERT_EQ(row.host_path_1989.rfind(root + "/", 0), 0u) << row.host_path_1989;
      const std::string name_1989 = row.host_path_1989.substr(root.size() + 1);
      EXPECT_EQ(row.host_path.rfind(root + "/TAX/", 0), 0u) << row.host_path;
      if (row.verdict.rfind("converted with ", 0) == 0) {
        written.insert(name_1989);
        // A 1989 file that stood there before must have changed; a new one is compared with no
        // bytes at all, so it has to exist with something in it.
        EXPECT_NE(dir.read(name_1989),
                  before.count(name_1989) ? before.at(name_1989) : std::vector<unsigned char>{})
            << shown << ": " << name_1989;
      } else {
        // BAD.R88 is the one damaged return in the tree, so any row that does not convert must
        // carry its message. The converter has to report the same return by the same DOS path.
        ++failed;
        EXPECT_EQ(row.verdict,
                  "damaged: record 1 at byte 2,343: a record of length 2, shorter than 3")
            << shown;
        EXPECT_NE(run.output.find("1988 tax return is damaged:\n " + row.dos_path + "\n"),
                  std::string::npos)
            << shown << "\n"
            << run.output;
      }
      // The 1989 DOS path is the one convert shows as it converts.
      if (row.verdict.rfind("converted with ", 0) == 0) {
        const bool shown_converting =
            run.output.find("Converting " + row.dos_path_1989) != std::string::npos ||
            run.output.find("Converting... " + row.dos_path_1989) != std::string::npos;
        EXPECT_TRUE(shown_converting) << shown << "\n" << run.output;
      }
    }
    // Exactly the files the plan named are new or changed.
    for (const auto& [name, bytes] : tree_of(dir)) {
      // What is left after this line is new or changed, folders included. Each such name must be
      // among those that the plan said would be written.
      if (before.count(name) && before.at(name) == bytes) continue;
      EXPECT_EQ(written.count(name), 1u) << shown << ": " << name << " was written unplanned";
    }
    // `written` is a set, so two rows that named the same 1989 file would count once and the sum
    // would fall short. Each return must have a target of its own.
    EXPECT_EQ(written.size() + static_cast<std::size_t>(failed), rows.size());
    EXPECT_EQ(plan.exit_code, failed == 0 ? 0 : 1) << shown;
    EXPECT_NE(plan.output.find("retconvert would end with exit code " +
                               std::to_string(run.exit_code) + "."),
              std::string::npos)
        << shown << "\n"
        << plan.output;
  }
}

// The whole text is compared because the pairing is the point. TAX/Jo.R88 goes to the existing
// OUT/jo.r89, found without regard to case, while the other targets get their DOS name as host
// name. The plan gives 1 for the damaged return, although it says that retconvert would end with
// 0.
TEST(RetfilePlan, NamesTheHostFilesBehindTheAliases) {
  TempDir dir;
  make_batch_tree(dir);
  const std::string root = std::filesystem::canonical(dir.path()).string();
  const ProgramResult plan = retfile(dir, {"plan", "-2", "-ATAX", "-COUT"});
  EXPECT_EQ(plan.exit_code, 1);
  EXPECT_EQ(
      plan.output,
      "TAX\\BAD.R88 (" + root + "/TAX/BAD.R88) -> OUT\\BAD.R89 (" + root +
          "/OUT/BAD.R89): damaged: record 1 at byte 2,343: a record of length 2, shorter than 3\n"
          "TAX\\JO.R88 (" +
          root + "/TAX/Jo.R88) -> OUT\\JO.R89 (" + root +
          "/OUT/jo.r89): converted with 1 form and 1 line\n"
          "TAX\\MIXED.R88 (" +
          root + "/TAX/MIXED.r88) -> OUT\\MIXED.R89 (" + root +
          "/OUT/MIXED.R89): converted with 1 form and 1 line\n"
          "TAX\\MIXE~CLI.R88 (" +
          root + "/TAX/mixed.R88) -> OUT\\MIXE~CLI.R89 (" + root +
          "/OUT/MIXE~CLI.R89): converted with 1 form and 1 line\n"
          "TAX\\MYTA~DGS.R88 (" +
          root + "/TAX/MyTaxReturnFor1988.r88) -> OUT\\MYTA~DGS.R89 (" + root +
          "/OUT/MYTA~DGS.R89): converted with 1 form and 1 line\n"
          "5 returns: 4 would convert, 1 would fail; retconvert would end with exit code 0.\n");
}

// What the plan says of a drive letter that no setting maps; on Windows the
// letter is no drive of the computer either.
#ifdef CONVERT_E2E_ON_WINE
constexpr const char* kUnmappedQ =
    "drive Q: is no drive of this computer and not mapped to a folder: set CONVERT_DRIVE_Q to the "
    "folder that stands for it";
#else
constexpr const char* kUnmappedQ =
    "drive Q: is not mapped to a host folder: set CONVERT_DRIVE_Q to the folder that stands for "
    "it";
#endif

// When retconvert would not get past its command line there is nothing to plan. plan then gives 1
// in each case and quotes retconvert's own code, here 2, 6 and 1, with the line it would show.
// Standard output stays empty.
TEST(RetfilePlan, TellsWhyConvertWouldStopAtItsCommandLine) {
  TempDir dir;
  const struct {
    std::vector<std::string> args;
    std::string errors;
  } cases[] = {
      {{"plan", "-AQ:"},
       "retfile: retconvert would stop at its command line with exit code 2:\n"
       "  Invalid -A parameter (drive for 1988 returns).\n"
       "retfile: " +
           std::string(kUnmappedQ) + "\n"},
      {{"plan", "-2"},
       "retfile: retconvert would stop at its command line with exit code 6:\n"
       "  1988 tax return file not found.\n"},
      {{"plan", "-!"},
       "retfile: retconvert would stop at its command line with exit code 1:\n"
       "  Invalid conversion option. Must be -1 or -2\n"},
  };
  for (const auto& c : cases) {
    const ProgramResult r = retfile(dir, c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args[1];
    EXPECT_EQ(r.output, "") << c.args[1];
    EXPECT_EQ(r.errors, c.errors) << c.args[1];
  }
}

// A host path as a DOS path on drive C:, each folder upper-cased and cut to
// eight characters: /tmp/x is \TMP\X.
std::string host_as_dos(const std::string& host) {
  std::string dos;
  // The leading slash gives an empty first part, which is skipped, so one backslash comes before
  // each folder. /var/longfolder becomes \VAR\LONGFOLD. It is a plain cut to eight bytes, unlike
  // the alias with a ~ that a long name on the disk gets.
  std::istringstream parts(host);
  for (std::string part; std::getline(parts, part, '/');) {
    if (part.empty()) continue;
    std::string upper;
    for (const char ch : part.substr(0, 8))
      upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
    dos += "\\" + upper;
  }
  return dos;
}

// The converter's screen has one line for every way a folder is refused;
// the plan tells which mistake it is, and the screen stays as it was.
TEST(RetfilePlan, SaysWhyAFolderIsRefused) {
  TempDir dir;
  dir.make_dir("Returns1988-ClientFiles");
  dir.make_dir("TAX");
  dir.write("Returns1988-ClientFiles/A.R88", small_return(1));
  const std::string root = std::filesystem::canonical(dir.path()).string();
  // `reason` is the short key that a script can test and `meaning` the sentence for a person. The
  // rows cover a host path typed as a folder, long names for -A and for -C, a ~ that no shell has
  // expanded, and drives or folders that are not there.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string reason;
    std::string meaning;
  } cases[] = {
      {{"-A" + root + "/TAX"},
       {},
       "host_path",
       root + "/TAX is a host path, which retconvert reads as C:" + host_as_dos(root) +
           "\\TAX on drive C: (" + root + "); map a drive to it, as CONVERT_DRIVE_A=" + root +
           "/TAX with -AA:"},
      {{"-AReturns1988-ClientFiles"},
       {},
       "long_name",
       "Returns1988-ClientFiles is C:\\RETU~PKJ: a long folder name is typed as its DOS name, "
       "-AC:\\RETU~PKJ"},
      {{"-AA:"},
       {"CONVERT_DRIVE_A=~/taxes"},
       "tilde_in_quotes",
       "CONVERT_DRIVE_A is \"~/taxes\": a ~ inside quotes is not your home folder; write "
       "$HOME/taxes, or leave the ~ outside the quotes"},
      {{"-AA:"},
       {"CONVERT_DRIVE_A=" + root + "/none"},
       "drive_folder_missing",
       "CONVERT_DRIVE_A maps drive A: to " + root +
           "/none, which is no folder: No such file or directory"},
      {{"-AQ:"}, {}, "drive_not_mapped", kUnmappedQ},
      {{"-ATAX\\NONE"},
       {},
       "no_such_folder",
       "there is no folder NONE in C:\\TAX (" + root + "/TAX)"},
      {{"-ATAX", "-CReturns1988-ClientFiles"},
       {},
       "long_name",
       "Returns1988-ClientFiles is C:\\RETU~PKJ: a long folder name is typed as its DOS name, "
       "-CC:\\RETU~PKJ"},
  };
  for (const auto& c : cases) {
    ProgramRun run;
    run.program = RETFILE_BINARY;
    run.args = {"plan"};
    run.args.insert(run.args.end(), c.args.begin(), c.args.end());
    run.cwd = dir.path();
    run.env = c.env;
    const ProgramResult plan = run_program(run);
    EXPECT_EQ(plan.exit_code, 1) << c.args[0];
    // The message about the stopped command line comes first and the explanation last, so the last
    // "retfile: " marks where the explanation begins.
    const std::size_t last = plan.errors.rfind("retfile: ");
    ASSERT_NE(last, std::string::npos) << c.args[0];
    EXPECT_EQ(plan.errors.substr(last), "retfile: " + c.meaning + "\n") << c.args[0];
    // The same run is repeated with --json added, and its document must carry the sentence that
    // the text showed.
    run.args.push_back("--json");
    const nlohmann::json json = nlohmann::json::parse(run_program(run).output);
    EXPECT_EQ(json.at("reason"), c.reason) << c.args[0];
    EXPECT_EQ(json.at("meaning"), c.meaning) << c.args[0];
    // retconvert's own screen shows the one line it always did.
    run.program = CONVERT_BINARY;
    run.args = c.args;
    // -! sets the option too, as in every run of retconvert; -1 gives it back.
    run.args.insert(run.args.begin(), {"-!", "-1"});
    run.env.push_back("CONVERT_SCREEN=text");
    const ProgramResult converted = run_program(run);
    // The second character of the last argument tells which folder is at fault: the row that ends
    // with -C expects 3, the rows that end with -A expect 2.
    EXPECT_EQ(converted.exit_code, c.args.back()[1] == 'C' ? 3 : 2) << c.args[0];
    // The plan quotes the line that the converter would show, and here the converter must really
    // show it. The word "folder" belongs to the plan's explanation and may not turn up on the
    // converter's screen.
    const std::string screen_line = json.at("stopped").at(0).get<std::string>();
    EXPECT_NE(converted.output.find(screen_line), std::string::npos) << converted.output;
    EXPECT_EQ(converted.output.find("folder"), std::string::npos) << converted.output;
  }
  // The alias the plan gives is the one retconvert takes.
  EXPECT_EQ(retfile(dir, {"plan", "-AC:\\RETU~PKJ", "-CTAX"}).exit_code, 0);
}

// A 1989 return is met in two ways. Under its own extension explain refuses it at once. Copied to
// a name ending in .R88 it is read as a 1988 return, found damaged at record 0, and then
// recognised for what it is.
TEST(RetfileExplain, RefusesA1989ReturnAndSaysWhatItIs) {
  TempDir dir;
  const std::string text = "header\nsummary\nform form_type=1\n  line line_number=0 text=\"A\"\n";
  dir.write("a.txt", std::vector<unsigned char>(text.begin(), text.end()));
  ASSERT_EQ(retfile(dir, {"make", "a.txt", "A.R88"}).exit_code, 0);
  ASSERT_EQ(convert(dir, {"-!", "-2"}).exit_code, 0);
  std::filesystem::copy_file(dir / "A.R89", dir / "COPY.R88");
  const ProgramResult r89 = retfile(dir, {"explain", "A.R89"});
  EXPECT_EQ(r89.exit_code, 1);
  EXPECT_EQ(r89.errors, "retfile: A.R89: this is a 1989 return; explain takes a 1988 return\n");
  // A good return follows the misnamed one, so the output also shows that explain goes on to the
  // next file. The exit code still tells that one was refused.
  const ProgramResult renamed = retfile(dir, {"explain", "COPY.R88", "A.R88"});
  EXPECT_EQ(renamed.exit_code, 1);
  EXPECT_NE(
      renamed.output.find("Converting COPY.R88 with option -1:\nThe return is damaged "
                          "(record 0 at byte 2,296: a record of length 0, shorter than 3): "
                          "retconvert refuses it (exit code 10) and writes no 1989 return. It "
                          "reads as a 1989 return; explain takes a 1988 return.\n"
                          "Converting A.R88 with option -1:\n"),
      std::string::npos)
      << renamed.output;
}

// The same thing has the same key in every command: a record's number and
// kind in dump and explain, a damage in check, explain, plan and the
// converter's report; each document names its command.
TEST(RetfileJson, TheSameThingHasTheSameKeyEverywhere) {
  TempDir dir;
  const std::string text =
      "header\nsummary\nautolink\nform form_type=1\n  line line_number=0 text=\"Q\"\n"
      "  line line_number=20 value_kind=5 link=1 amount=-7\nrecord kind=Q body=00\n"
      "form form_type=5 parent_type=1 parent_instance=1 parent_line=20\n  line line_number=3\n";
  dir.write("q.txt", text_bytes(text));
  ASSERT_EQ(retfile(dir, {"make", "q.txt", "Q.R88"}).exit_code, 0);
  dir.write("BAD.R88", testing_support::damaged_return());
  // Parses one run's output and checks that the document is named after the command, as
  // "retfile-dump" for dump, in version 1. parse() throws if more than one document is there, so
  // this serves runs that give a single line.
  const auto parsed = [&](const std::vector<std::string>& args) {
    const ProgramResult r = retfile(dir, args);
    const nlohmann::json doc = nlohmann::json::parse(r.output);
    EXPECT_EQ(doc.at("format"), nlohmann::json({{"name", "retfile-" + args[0]}, {"version", 1}}))
        << args[0];
    return doc;
  };

  const nlohmann::json dump = parsed({"dump", "Q.R88", "--json"});
  const nlohmann::json explain = parsed({"explain", "Q.R88", "-2", "--json"});
  std::map<int, nlohmann::json> dumped;
  // Pieces of a dump that are no numbered records have no "record" key and are passed over. The
  // map then has one entry per record number, and its size must equal the number of records that
  // explain tells.
  for (const nlohmann::json& piece : dump.at("records")) {
    if (piece.contains("record")) dumped[piece.at("record").get<int>()] = piece;
  }
  ASSERT_EQ(dumped.size(), explain.at("records").size());
  for (const nlohmann::json& item : explain.at("records")) {
    const nlohmann::json& piece = dumped.at(item.at("record").get<int>());
    EXPECT_EQ(piece.at("record_kind"), item.at("record_kind")) << item;
    for (const char* key :
         {"form_type", "instance", "parent_type", "parent_instance", "parent_line", "parent_line2",
          "line_number", "kind", "amount", "text"}) {
      // explain may leave out a key that does not apply, and dump may tell more than explain does.
      // So only keys that explain gives are compared; one that dump lacks becomes null and fails.
      if (item.contains(key)) {
        EXPECT_EQ(piece.value(key, nlohmann::json()), item.at(key)) << key;
      }
    }
  }

  const nlohmann::json check = parsed({"check", "BAD.R88", "--json"});
  const nlohmann::json refused = parsed({"explain", "BAD.R88", "--json"});
  const nlohmann::json plan = parsed({"plan", "-BBAD", "--json"});
  ProgramRun run;
  run.program = CONVERT_BINARY;
  // The mask picks BAD.R88 and leaves Q.R88 alone, as the plan above does, so both speak of one
  // return and its damage.
  run.args = {"-BBAD"};
  run.cwd = dir.path();
  run.env = {"CONVERT_SCREEN=text", "CONVERT_REPORT=report.jsonl"};
  ASSERT_EQ(run_program(run).exit_code, 10);
  const std::vector<unsigned char> report_bytes = dir.read("report.jsonl");
  // Only the first line of the report is parsed, the one about the return. The totals follow on a
  // line of their own and would make the text more than one document.
  const nlohmann::json report = nlohmann::json::parse(
      std::string(report_bytes.begin(), std::find(report_bytes.begin(), report_bytes.end(), '\n')));
  EXPECT_EQ(report.at("format").at("name"), "retconvert-report");
  // The report has its damage twice, as a sentence under "damage" and as data under
  // "damage_detail". check, explain and plan have the data under "damage", so that is compared
  // with the report's detail, and the report's sentence with check's "meaning".
  const nlohmann::json& damage = report.at("damage_detail");
  EXPECT_EQ(damage.at("condition"), "record_length");
  EXPECT_EQ(check.at("damage"), damage);
  EXPECT_EQ(refused.at("damage"), damage);
  EXPECT_EQ(plan.at("files").at(0).at("damage"), damage);
  // The words are the same too: the report's sentence is check's.
  EXPECT_EQ(check.at("meaning"), report.at("damage"));
  EXPECT_EQ(refused.at("meaning"), report.at("meaning"));
  EXPECT_EQ(plan.at("files").at(0).at("meaning"), report.at("meaning"));

  const nlohmann::json compare = parsed({"compare", "Q.R88", "BAD.R88", "--json"});
  const nlohmann::json& first = compare.at("differences").at(0);
  EXPECT_TRUE(first.at("record_kind_a").is_string()) << first;
  EXPECT_TRUE(first.contains("record_kind_b")) << first;
  const nlohmann::json tree = parsed({"tree", "Q.R88", "--json"});
  EXPECT_EQ(tree.at("forms").at(0).at("form_type"), 1);
}

// The cases choose runs in which something goes wrong: a damaged return, a missing one, a file
// that is no return, a drive that is not mapped. Each file still has to give its line, hence 4 for
// four names, and a plan that stops at its command line gives one document too.
TEST(RetfileJson, EveryOutputIsOneObjectALine) {
  TempDir dir;
  make_batch_tree(dir);
  const std::string text =
      "header\nsummary\nautolink\nform form_type=1\n  line line_number=0 text=\"Q\\\"\\\\ \xe9\"\n"
      "  line line_number=20 value_kind=5 link=1 amount=-7\nrecord kind=Q body=00\n"
      "form form_type=5 parent_type=1 parent_instance=1 parent_line=20\n";
  dir.write("q.txt", std::vector<unsigned char>(text.begin(), text.end()));
  ASSERT_EQ(retfile(dir, {"make", "q.txt", "TAX/Q.R88"}).exit_code, 0);
  const struct {
    std::vector<std::string> args;
    const char* lines;
  } cases[] = {
      {{"explain", "TAX/Q.R88", "-2", "--json"}, "1 lines"},
      {{"explain", "TAX/Q.R88", "TAX/BAD.R88", "TAX/none.R88", "OUT/jo.r89", "--json", "--dropped"},
       "4 lines"},
      {{"explain", "TAX/Q.R88", "--json", "--form", "1"}, "1 lines"},
      {{"plan", "-2", "-ATAX", "-COUT", "--json"}, "1 lines"},
      {{"plan", "-AQ:", "--json"}, "1 lines"},
  };
  for (const auto& c : cases) {
    const ProgramResult r = retfile(dir, c.args);
    EXPECT_EQ(json_lines(r.output), c.lines) << c.args[0] << "\n" << r.output;
  }
}

}  // namespace
