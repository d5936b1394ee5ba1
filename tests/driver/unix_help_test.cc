/*
 * Checks the answers to --help and --version and holds the help text against the project's own
 * documents. answer_to() sorts an answer into help, version or none. The document tests read the
 * README, the man page and CMakeLists.txt from the source tree, cut out a section, and reduce it
 * to a set of tags or numbers that must equal the set taken from the help. An option or exit code
 * added in one place therefore has to be added in the others.
 */
#include "driver/unix_help.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_args.h"

namespace driver {
namespace {

using testing_support::Arguments;

enum class Answer { kNone, kHelp, kVersion };

// Compares the whole answer with both texts, so a text that is neither fails the test even where
// kNone is expected.
Answer answer_to(const std::vector<std::string>& args) {
  Arguments arguments(args);
  const std::optional<std::string> answer = unix_answer(arguments.argc(), arguments.argv());
  if (!answer) return Answer::kNone;
  if (*answer == unix_help_text()) return Answer::kHelp;
  if (*answer == unix_version_text()) return Answer::kVersion;
  ADD_FAILURE() << "neither the help nor the version: " << *answer;
  return Answer::kNone;
}

// The first argument that matches decides, wherever it stands. Case, surrounding spaces and added
// text all count, so " --help" and "--help=x" get no answer, nor does --help as the value of -B.
TEST(UnixAnswer, OnlyAnArgumentThatIsExactlyHelpOrVersionIsAnswered) {
  const struct {
    std::vector<std::string> args;
    Answer answer;
  } cases[] = {
      {{"--help"}, Answer::kHelp},
      {{"-2", "-AA:", "--help"}, Answer::kHelp},
      {{"-!", "--help", "-2"}, Answer::kHelp},
      {{"MYTAX", "--help"}, Answer::kHelp},  // even behind what would be the usage screen
      {{"--version"}, Answer::kVersion},
      {{"-1", "--version", "-CB:"}, Answer::kVersion},
      {{"--help", "--version"}, Answer::kHelp},
      {{"--version", "--help"}, Answer::kVersion},
      {{}, Answer::kNone},
      {{"-2", "-AA:"}, Answer::kNone},
      {{"--HELP"}, Answer::kNone},
      {{"--Version"}, Answer::kNone},
      {{"-help"}, Answer::kNone},
      {{"-h"}, Answer::kNone},
      {{"--helpme"}, Answer::kNone},
      {{"--help=x"}, Answer::kNone},
      {{" --help"}, Answer::kNone},
      {{"--"}, Answer::kNone},
      {{"-B--help"}, Answer::kNone},
      {{"help"}, Answer::kNone},
  };
  for (const auto& c : cases) {
    std::string line;
    // The brackets make a leading space or an empty list visible in a failure message.
    for (const std::string& a : c.args) line += " [" + a + "]";
    EXPECT_EQ(answer_to(c.args), c.answer) << line;
  }
}

// With argc 1 there is only argv[0], so the search must begin at index 1.
TEST(UnixAnswer, TheProgramsOwnNameIsNoArgument) {
  char name[] = "--help";
  char* argv[] = {name, nullptr};
  EXPECT_FALSE(unix_answer(1, argv));
}

std::string read_source(const std::string& name) {
  std::ifstream in(std::string(SOURCE_DIR) + "/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  // A file that cannot be opened reads as empty text and is caught here. It is EXPECT because
  // ASSERT cannot be used in a function that returns a value.
  EXPECT_FALSE(text.str().empty()) << name;
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of a section, from the line after its heading up to the next
// line that begins with `next`, or with no `next` up to a blank line.
std::vector<std::string> section(const std::string& text, const std::string& heading,
                                 const std::string& next) {
  std::vector<std::string> lines;
  bool inside = false;
  for (const std::string& line : lines_of(text)) {
    // The end is tested before the line is stored and the heading after it, so neither the heading
    // nor the closing line gets into the result.
    if (inside && (next.empty() ? line.empty() : line.rfind(next, 0) == 0)) break;
    if (inside) lines.push_back(line);
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    if (line.rfind(heading, 0) == 0) inside = true;
  }
  // Without this, a heading renamed in both texts would leave two empty sections that compare as
  // equal.
  EXPECT_FALSE(lines.empty()) << heading;
  return lines;
}

// The pattern must cover the whole line; lines that do not match, such as continuation lines, are
// skipped. The set makes order and repeats irrelevant.
std::set<std::string> matches(const std::vector<std::string>& lines, const std::regex& pattern) {
  std::set<std::string> found;
  std::smatch match;
  for (const std::string& line : lines) {
    if (std::regex_match(line, match, pattern)) found.insert(match[1]);
  }
  return found;
}

// The tags of a man page section's .TP paragraphs, as a reader sees them:
// ".BI \-A path" is "-Apath".
std::set<std::string> man_tags(const std::string& page, const std::string& heading) {
  std::set<std::string> tags;
  const std::vector<std::string> lines = section(page, ".SH " + heading, ".SH ");
  // The tag stands on the line after .TP, so the loop stops one line early to keep i + 1 in range.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (lines[i] != ".TP") continue;
    // The three steps take ".BI \-A path" to "\-A path", then "-A path", then "-Apath", the form
    // in which the help lists it.
    std::string tag = std::regex_replace(lines[i + 1], std::regex(R"(^\.BI? )"), "");
    tag = std::regex_replace(tag, std::regex(R"(\\-)"), "-");
    tag = std::regex_replace(tag, std::regex(" "), "");
    tags.insert(tag);
  }
  return tags;
}

TEST(UnixHelp, ListsTheExitCodesOfTheReadmeAndTheManual) {
  // In the help a code is a number with at least one space before it and two after; in the README
  // it is the first cell of a table row.
  const std::set<std::string> help =
      matches(section(unix_help_text(), "Exit status", ""), std::regex(R"( +(\d+)  .*)"));
  const std::set<std::string> readme = matches(
      section(read_source("README.md"), "## Exit codes", "## "), std::regex(R"(\| (\d+) \|.*)"));
  EXPECT_EQ(help, readme);
  EXPECT_EQ(help, man_tags(read_source("doc/retconvert.1"), "EXIT STATUS"));
}

TEST(UnixHelp, ListsTheOptionsAndTheEnvironmentOfTheManual) {
  const std::string page = read_source("doc/retconvert.1");
  const std::set<std::string> options = man_tags(page, "OPTIONS");
  // Needed on its own, because the comparison below would also pass if both texts left these two
  // out.
  EXPECT_TRUE(options.count("--help") && options.count("--version"));
  // Exactly two spaces must precede the dash, so lines indented further do not count as options.
  EXPECT_EQ(matches(section(unix_help_text(), "Options:", ""), std::regex(R"(  (-\S+) .*)")),
            options);
  EXPECT_EQ(matches(section(unix_help_text(), "Environment:", ""), std::regex(R"(  (\S+) .*)")),
            man_tags(page, "ENVIRONMENT"));
}

TEST(UnixHelp, FitsAnEightyColumnTerminalAndPointsToTheManual) {
  for (const std::string& line : lines_of(unix_help_text())) {
    EXPECT_LE(line.size(), 80u) << line;
  }
  EXPECT_NE(unix_help_text().find("man retconvert"), std::string::npos);
}

// On Windows a letter is the Windows drive and the default directory the
// one the program was started in: the help says so there, and only its
// drives differ from the help on Linux.
TEST(UnixHelp, OnWindowsTellsThatALetterIsTheWindowsDrive) {
  const std::string windows = unix_help_text(DriveLetters::host_drives);
  const std::string folders = unix_help_text(DriveLetters::folders);
  // Called without an argument, unix_help_text gives the folders text.
  EXPECT_EQ(folders, unix_help_text());
  for (const std::string& line : lines_of(windows)) EXPECT_LE(line.size(), 80u) << line;
  std::string drives;
  // Joins the section into one string, so the phrases are looked for in the drives section alone.
  for (const std::string& line : section(windows, "Drives:", "")) drives += line + " ";
  EXPECT_NE(drives.find("that Windows drive"), std::string::npos) << drives;
  EXPECT_EQ(drives.find("C: is the directory"), std::string::npos) << drives;
  EXPECT_EQ(windows.find("(default: C:\\)"), std::string::npos);
  EXPECT_NE(windows.find("current directory)"), std::string::npos);
  EXPECT_EQ(folders.find("that Windows drive"), std::string::npos);
  const std::regex option(R"(  (-\S+) .*)");
  // Only the option names are compared, since the default directory named in their descriptions
  // differs between the two texts.
  EXPECT_EQ(matches(section(windows, "Options:", ""), option),
            matches(section(folders, "Options:", ""), option));
  for (const char* heading : {"Environment:", "Exit status"}) {
    EXPECT_EQ(section(windows, heading, ""), section(folders, heading, "")) << heading;
  }
  // The choice of drive letters must also reach the text through unix_answer.
  Arguments help({"--help"});
  EXPECT_EQ(unix_answer(help.argc(), help.argv(), DriveLetters::host_drives), windows);
}

TEST(UnixVersion, IsTheProjectVersionOnOneLine) {
  std::smatch match;
  // Kept in a variable because match holds iterators into this string and is read after the
  // search.
  const std::string build = read_source("CMakeLists.txt");
  // The version number is the first group: a project line with VERSION 1.2 would require
  // "retconvert 1.2" and a newline. Without a match there is nothing to compare, so the test
  // stops.
  ASSERT_TRUE(std::regex_search(build, match, std::regex(R"(project\(\w+ VERSION ([0-9.]+))")));
  EXPECT_EQ(unix_version_text(), "retconvert " + match[1].str() + "\n");
}

}  // namespace
}  // namespace driver
