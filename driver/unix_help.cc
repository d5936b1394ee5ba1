/*
 * Answers --help and --version with text built from constant pieces. The help is one long text cut
 * wherever the two kinds of host differ: unix_help_text picks the wording for the host and joins
 * the pieces in a fixed order, and several pieces end in the middle of a line that the next one
 * finishes. unix_answer scans the arguments, returns the text for the first exact match, and
 * otherwise returns nothing so that the caller can go on with the DOS command line. Nothing here
 * prints or keeps state.
 */
#include "driver/unix_help.h"

#include <string_view>

namespace driver {

namespace {

// Stops inside the parenthesis of the -A line; the host's default_dir must follow at once, since
// it supplies the value, the closing parenthesis and the newline. Option texts start at column 13,
// counted from 0, and continuation lines are indented by 13 spaces to match.
constexpr std::string_view kUsage =
    "Usage: retconvert [-1|-2] [-Apath88] [-Bfile88] [-Cpath89] [-Dfile89] [-!] [-Zc]\n"
    "       retconvert --help | --version\n"
    "\n"
    "Carries 1988 tax return files (.R88) forward into 1989 return files (.R89).\n"
    "The options are DOS options: a dash and a letter (either case), with the value\n"
    "written right behind the letter, no space between. An argument that does not\n"
    "begin with a dash shows the DOS usage screen.\n"
    "\n"
    "Options:\n"
    "  -1         carry the personal information of Form 1040 (the default)\n"
    "  -2         also carry the descriptive information of Form 1040 and most\n"
    "             schedules\n"
    "  -Apath     drive and/or directory of the 1988 returns (default: ";

// What differs by host: the default of -A and -C, which ends their lines,
// and what a drive letter is.
struct DrivesText {
  // Used twice, after kUsage for -A and after kNames for -C, so its wording has to suit both
  // lines.
  std::string_view default_dir;
  // The paragraph under the heading "Drives:", which kRest ends with.
  std::string_view drives;
};
// Each doubled backslash is one in the output, so the option line ends as "(default: C:\)".
constexpr DrivesText kFolderDrives = {
    "C:\\)\n",
    "  C: is the directory retconvert was started in; the default of -A and -C is\n"
    "  its root, C:\\. Any drive X: is the host directory that CONVERT_DRIVE_X\n"
    "  names, C: included; a letter that is not mapped is a drive that does not\n"
    "  exist. DOS paths take \\ or /, and .. never leads above the root of a drive.\n",
};
// The value begins with "the" and a line break, so the option line reads "(default: the" and the
// rest stands on an indented line of its own.
constexpr DrivesText kHostDrives = {
    "the\n             current directory)\n",
    "  A letter is that Windows drive, with its own current directory as the\n"
    "  Command Prompt keeps one for each drive: the default of -A and -C is the\n"
    "  folder retconvert was started in, and a path without a root (1988, E:OLD)\n"
    "  starts at its drive's current directory. Where DOS cannot name that folder\n"
    "  (hidden, through a link, too deep) its drive is the folder itself. A drive\n"
    "  X: that CONVERT_DRIVE_X names is that folder instead, and the current drive\n"
    "  if it is the one retconvert was started in; a letter neither maps is a\n"
    "  drive that does not exist. DOS paths take \\ or /, and .. never leads above\n"
    "  the root of a drive.\n",
};

// Runs from -B to the open parenthesis of -C, and like kUsage needs default_dir right behind it.
constexpr std::string_view kNames =
    "  -Bname     the 1988 file name; may hold *; its extension is forced to .R88\n"
    "             (default *.R88)\n"
    "  -Cpath     drive and/or directory for the 1989 returns (default: ";

// Takes up the options after -C has been closed by default_dir, and ends with the heading that the
// host's drives text fills.
constexpr std::string_view kRest =
    "  -Dname     the 1989 file name; its extension is forced to .R89; not allowed\n"
    "             with a * in -B\n"
    "  -!         quiet: no banner and no wait for a key; it must come before -1\n"
    "             or -2 (-! -2)\n"
    "  -Zc        the text attribute of the quiet progress line: the code of c\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Drives:\n";

// Common to both hosts. The limit of 69 characters named under the exit statuses is the one
// copy_text keeps for a PathBuffer, so a change of that buffer's size has to be carried into this
// text by hand.
constexpr std::string_view kAfterDrives =
    "  Host names appear as 8.3 DOS names, upper-cased, or under an alias such as\n"
    "  MYTA~BML.R88 for MYTAX.R889, made from that name alone.\n"
    "\n"
    "Environment:\n"
    "  CONVERT_DRIVE_X  the host directory of drive X: (any letter, C included)\n"
    "  CONVERT_EXIT     any ends with the code of the last file that failed, or 0\n"
    "  CONVERT_GROUP_COMMIT  0 puts each 1989 return in place at once, not in\n"
    "                   groups of returns flushed together; 1 (the default) groups\n"
    "  CONVERT_HTML     a file that gets the batch's page once the batch ends: its\n"
    "                   index and each converted return's form trees, in HTML\n"
    "  CONVERT_REPORT   a file, - or /dev/stderr, /dev/stdout or /dev/fd/N, that\n"
    "                   gets one JSON line per file as its fate is settled, then\n"
    "                   the totals and the exit code (see man retconvert)\n"
    "  CONVERT_REPORT_APPEND  1 appends to the report's file instead of emptying it\n"
    "  CONVERT_SCREEN   terminal or text: how the screen is shown, instead of the\n"
    "                   test of standard output and TERM\n"
    "  TERM             dumb, or not set, shows the screen as plain lines even on\n"
    "                   a terminal\n"
    "\n"
    "Exit status (the result of the last file of the batch):\n"
    "    0  the last file was converted\n"
    "    1  the conversion option is neither -1 nor -2\n"
    "    2  the -A directory does not exist (or the -A value, or the search pattern\n"
    "       made of it and the -B name, is longer than 69 characters)\n"
    "    3  the -C directory does not exist (or the -C value is longer than 69\n"
    "       characters)\n"
    "    4  a * in the -B name together with a -D name\n"
    "    6  no 1988 return matches\n"
    "    7  the last 1988 return could not be opened, or its path is longer than\n"
    "       69 characters\n"
    "    8  the last 1989 return could not be created: it is read-only, its\n"
    "       directory cannot be written, its path is longer than 69 characters,\n"
    "       or this run has already written it\n"
    "    9  the last 1989 return could not be written whole (a full disk, a failed\n"
    "       flush or rename); an earlier file of that name is kept as it was\n"
    "   10  the last 1988 return could not be read (a read error), or it is\n"
    "       damaged; no 1989 file is written\n"
    "  255  an argument does not begin with -, or a -B or -D value is longer than\n"
    "       69 characters: the usage screen\n"
    "\n"
    "Examples:\n"
    "  retconvert -! -2\n"
    "  CONVERT_DRIVE_A=/media/floppy CONVERT_DRIVE_B=$HOME/returns89 \\\n"
    "      retconvert -2 -AA: -CB:\n"
    "\n"
    "The manual: man retconvert\n";

}  // namespace

std::string unix_help_text(DriveLetters letters) {
  // A reference is enough, because both candidates are constants that live as long as the program.
  const DrivesText& host = letters == DriveLetters::host_drives ? kHostDrives : kFolderDrives;
  std::string text(kUsage);
  // The order of this list is the order of the page. default_dir stands in it twice, once behind
  // each piece that ends in "(default: ".
  for (const std::string_view part :
       {host.default_dir, kNames, host.default_dir, kRest, host.drives, kAfterDrives}) {
    text += part;
  }
  return text;
}

std::string unix_version_text() {
  // Beginning with a std::string makes each + join text; two plain literals could not be added.
  return std::string("retconvert ") + RETCONVERT_VERSION + "\n";
}

std::optional<std::string> unix_answer(int argc, const char* const* argv, DriveLetters letters) {
  // The search starts at 1 to pass over the program's name and looks at every argument up to the
  // first match, so "-2 --help" still gives the help, and "--version --help" gives the version.
  for (int i = 1; i < argc; ++i) {
    // A null entry ends the search even when argc promises more, since a string_view cannot be
    // made from a null pointer.
    if (argv[i] == nullptr) break;
    const std::string_view argument(argv[i]);
    // The whole argument has to match, case included: --HELP and -B--help are left to the DOS
    // command line.
    if (argument == "--help") return unix_help_text(letters);
    if (argument == "--version") return unix_version_text();
  }
  return std::nullopt;
}

}  // namespace driver
