// retfile: return files as readable text, and what a conversion carries.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/json_writer.h"
#include "host/memory/memory_streams.h"
#include "host/pc/write_all.h"
#include "tools/retfile/check.h"
#include "tools/retfile/compare.h"
#include "tools/retfile/explain.h"
#include "tools/retfile/explain_on_disk.h"
#include "tools/retfile/input_file.h"
#include "tools/retfile/line_output.h"
#include "tools/retfile/plan.h"
#include "tools/retfile/replace_file.h"
#include "tools/retfile/return_text.h"
#include "tools/retfile/system_files.h"
#include "tools/retfile/tree.h"

namespace {

using retfile::Bytes;
using retfile::Year;

// run_command prints this on standard output for help or --help, and usage_error prints it on
// standard error after a mistake made before a command is known. Once the command is known, that
// command's own text takes its place.
constexpr const char* kUsage =
    "usage: retfile COMMAND [OPTIONS] ...\n"
    "\n"
    "Commands:\n"
    "  dump FILE [--year 1988|1989] [--json]      print a return file as text\n"
    "  make TEXT OUT [--year 1988|1989] [--force] [--strict]\n"
    "                                             build a return file from its text\n"
    "  tree FILE [--year 1988|1989] [--json]      show the form tree of a return\n"
    "  check FILE... [--year 1988|1989] [--json]  is each file a well-formed return?\n"
    "  compare A B [--year 1988|1989] [--all] [--json]\n"
    "                                             the first difference, or every one\n"
    "  explain FILE.R88... [-1|-2] [--dropped] [--form N] [--json] [--year 1988|1989]\n"
    "          [--html [-o OUT]]                  what a conversion carries and drops\n"
    "  plan [--json] [CONVERT OPTIONS]            what a batch of retconvert would do\n"
    "  help [COMMAND]                             this text, or more on one command\n"
    "  COMMAND --help, -h                         more on one command\n"
    "\n"
    "The tax year comes from the extension (.R88, .R89) unless --year gives it, or\n"
    "else from what the file holds. A FILE, TEXT or OUT of '-' is standard input\n"
    "or output; '--' ends the options. retfile --version shows the version.\n"
    "\n"
    "Exit codes: 0 done (check: every file well formed; compare: identical;\n"
    "explain, plan: every return would convert); 1 a file cannot be read or\n"
    "written, a text is refused, or a file is not well formed (check: some file is\n"
    "not; compare: the files differ; explain, plan: a return would fail); 2 a\n"
    "mistake on the command line (check: also a file that cannot be read or whose\n"
    "year cannot be told; compare: also a file that cannot be read).\n";

constexpr const char* kDumpHelp =
    "usage: retfile dump FILE [--year 1988|1989] [--json]\n"
    "Prints every record of FILE, one per line, with its fields by name. Bytes the\n"
    "format does not interpret appear as hex, so 'retfile make' gives back the file.\n"
    "--json prints one JSON document: the file, its year and its records, every\n"
    "field by the same name, numbers as numbers and bytes as hex strings.\n"
    "Exit codes: 0 printed; 1 FILE cannot be read; 2 a mistake on the command line.\n";
constexpr const char* kMakeHelp =
    "usage: retfile make TEXT OUT [--year 1988|1989] [--force] [--strict]\n"
    "Builds OUT from TEXT as 'retfile dump' prints it. Fields left out take defaults:\n"
    "a blank summary, -1 links, zero bytes, a same-type chain in file order; the line\n"
    "'autolink' also links children and siblings from the parent keys. A text with a\n"
    "mistake is refused with its line number, and OUT is not written.\n"
    "The year is the text's 'year' line, or --year, or OUT's extension; a text whose\n"
    "year contradicts OUT's extension is refused unless --year gives that year.\n"
    "An existing OUT is replaced only with --force. A return that retconvert would\n"
    "refuse, or a 1989 return that is not well formed, is built with a warning\n"
    "that says why; with --strict it is refused and OUT is not written.\n"
    "Exit codes: 0 built; 1 TEXT is refused, OUT exists or cannot be written, or\n"
    "--strict refuses the return; 2 a mistake on the command line.\n";
constexpr const char* kTreeHelp =
    "usage: retfile tree FILE [--year 1988|1989] [--json]\n"
    "Shows each form with its type, instance and parent line, under its parent.\n"
    "--json prints it as one JSON document, each form with its children in it.\n"
    "Exit codes: 0 shown; 1 FILE cannot be read or does not read as its year;\n"
    "2 a mistake on the command line.\n";
constexpr const char* kCheckHelp =
    "usage: retfile check FILE... [--year 1988|1989] [--json]\n"
    "Tells for each FILE, on a line of its own, whether it is a well-formed return\n"
    "of its year: 'OK', or the reason. A 1988 return is well formed when retconvert\n"
    "takes it; the reason is retconvert's own. A 1989 return is well formed when it\n"
    "holds what a conversion writes: the summary with its block, form records of\n"
    "47 bytes, line records of 7 to 122 bytes after the first form, links to forms\n"
    "of the file and 1989 line numbers. Records count from 0 after the summary.\n"
    "A well-formed return that lacks its header record, its summary record or any\n"
    "form is 'OK' with a note of what it lacks.\n"
    "--json prints one JSON object a line: file, year, status (the exit code that\n"
    "file alone gives), well_formed, reason and notes.\n"
    "Exit codes: 0 every FILE is well formed; 1 one is not; 2 one cannot be read or\n"
    "its year cannot be told, or a mistake on the command line.\n";
constexpr const char* kCompareHelp =
    "usage: retfile compare A B [--year 1988|1989] [--all] [--json]\n"
    "Says 'identical', or the first difference in the words of the files: the\n"
    "record (counting from 0 after the summary), its kind, the field and the two\n"
    "values. --all lists every difference; --json prints one JSON document.\n"
    "Exit codes: 0 identical; 1 different; 2 trouble: a file cannot be read, or a\n"
    "mistake on the command line.\n";
constexpr const char* kExplainHelp =
    "usage: retfile explain FILE.R88... [-1|-2] [--dropped] [--form N]\n"
    "                       [--json | --html [-o OUT]] [--year 1988|1989]\n"
    "Tells, record by record, what 'retconvert' with that option (-1 by default) does\n"
    "with each 1988 return: each form and line carried or dropped and why, its 1988\n"
    "and 1989 numbers, its value before and after, then the counts. A FILE of '-'\n"
    "is standard input; '--' ends the options.\n"
    "  --dropped   only what is not carried\n"
    "  --form N    only 1988 form N and its lines, and their counts\n"
    "  --json      one JSON object per return, each on a line of its own\n"
    "  --html      one HTML page: each return's 1988 and 1989 form trees side by\n"
    "              side, with an index first when there are several\n"
    "  -o OUT      write the page to OUT instead of standard output\n"
    "  --year 1988 take a file whose extension says 1989 as a 1988 return\n"
    "Exit codes: 0 every return would convert; 1 one would be refused, is a 1989\n"
    "return or cannot be read; 2 a mistake on the command line.\n";
constexpr const char* kPlanHelp =
    "usage: retfile plan [--json] [CONVERT OPTIONS]\n"
    "Runs the batch that 'retconvert' with these options would run, with its drives,\n"
    "search and paths, but writes nothing and waits for no key: one row per 1988\n"
    "return (its DOS path and host file, the 1989 DOS path and host file, and what\n"
    "the conversion would come to), then the total.\n"
    "  --json      one JSON document\n"
    "Exit codes: 0 every return would convert; 1 one would fail, or retconvert\n"
    "would stop at its command line.\n";

// The versions of the keys of the JSON of check and compare.
constexpr int kCheckFormat = 1;
constexpr int kCompareFormat = 1;

// The code that cannot() hands back, so most callers return its result directly. check and compare
// mean something else by 1, so they give 2 for a file they cannot read.
constexpr int kFileTrouble = 1;
constexpr int kUsageError = 2;

// --- The command line -----------------------------------------------------

enum Option : unsigned {
  // Each option is one bit, so a command's whole set fits in Command::options: kYear | kJson is 3.
  // A new option needs the next free power of two, here 32.
  kYear = 1,
  kJson = 2,
  kForce = 4,
  kStrict = 8,
  kAll = 16,
};

// One row of the command table. `help` serves both as the answer to --help and as the usage text
// after a mistake, and `least` and `most` are both allowed counts.
struct Command {
  const char* name;
  const char* help;
  unsigned options;
  std::size_t least;  // positional arguments
  std::size_t most;
};

// A new command needs a row here and a branch in run(), which takes a name it does not test for as
// compare. The rows of explain and plan serve 'help COMMAND' alone: run_command sends both off
// before parse_args or the count check could use their zeros. For check, -1 turned into
// std::size_t is the largest value there is, so it has no upper bound.
constexpr Command kCommands[] = {
    {"dump", kDumpHelp, kYear | kJson, 1, 1},
    {"make", kMakeHelp, kYear | kForce | kStrict, 2, 2},
    {"tree", kTreeHelp, kYear | kJson, 1, 1},
    {"check", kCheckHelp, kYear | kJson, 1, static_cast<std::size_t>(-1)},
    {"compare", kCompareHelp, kYear | kAll | kJson, 2, 2},
    // explain and plan read their own options.
    {"explain", kExplainHelp, 0, 0, 0},
    {"plan", kPlanHelp, 0, 0, 0},
};

// The pointer leads into the constant table, so it stays good for the whole run; null means that
// no command has that name.
const Command* command_named(const std::string& name) {
  for (const Command& command : kCommands) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// What parse_args found. `error` holds the first mistake and is empty when there is none; the
// other fields are then complete. With an error they hold only what came before it.
struct Args {
  std::vector<std::string> positional;
  std::optional<Year> year;
  bool help = false;
  bool json = false;
  bool force = false;
  bool strict = false;
  bool all = false;
  std::string error;
};

// Reads the words after the command, from argv[2] on, and stops at the first mistake without
// printing anything; run_command decides what to tell. So 'dump --help --bad' still shows the
// help, because `help` was set before the mistake, while 'dump --bad --help' stops before it sees
// --help.
Args parse_args(int argc, char** argv, const Command& command) {
  Args args;
  bool options_ended = false;
  const auto takes = [&](unsigned option) { return (command.options & option) != 0; };
  for (int i = 2; i < argc && args.error.empty(); ++i) {
    const std::string arg = argv[i];
    // This test comes before the one for '--', so a second '--' is a positional argument like any
    // word after the first. A lone '-' is standard input or output, and an empty word is kept as a
    // name; testing for it here also keeps arg[0] to words that have a first character.
    if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
      args.positional.push_back(arg);
    } else if (arg == "--") {
      options_ended = true;
    } else if (arg == "--help" || arg == "-h") {
      args.help = true;
    } else if (takes(kYear) && (arg == "--year" || arg.rfind("--year=", 0) == 0)) {
      // Both '--year 1989' and '--year=1989' are taken; substr(7) skips the seven characters of
      // '--year='. In the first form the next word is the value whatever it looks like, so '--year
      // --json' is refused as a wrong year. When --year is given twice, the later one counts.
      std::string value;
      if (arg == "--year") {
        if (i + 1 >= argc) {
          args.error = "--year needs 1988 or 1989";
          break;
        }
        value = argv[++i];
      } else {
        value = arg.substr(7);
      }
      if (value == "1988") {
        args.year = Year::y1988;
      } else if (value == "1989") {
        args.year = Year::y1989;
      } else {
        args.error = "--year must be 1988 or 1989, not " + value;
      }
    } else if (takes(kJson) && arg == "--json") {
      args.json = true;
    } else if (takes(kForce) && arg == "--force") {
      args.force = true;
    } else if (takes(kStrict) && arg == "--strict") {
      args.strict = true;
    } else if (takes(kAll) && arg == "--all") {
      args.all = true;
    } else {
      // An option that exists but that this command does not take also ends here, because its
      // branch above asks takes() first: 'tree F --force' is told as an unknown option.
      args.error = "unknown option " + arg;
    }
  }
  return args;
}

// Returns the exit code so that a caller can print and leave in one statement. Only `message` goes
// through shown(), as it can hold words from the command line; `usage` is one of the constant
// texts above, whose line breaks must stay.
int usage_error(const std::string& message, const char* usage) {
  std::cerr << "retfile: " << retfile::shown(message) << "\n" << usage;
  return kUsageError;
}

// --- Files and years ------------------------------------------------------

// A FILE as a message names it: a control byte in its name is shown, not
// sent to the terminal.
std::string shown_name(const std::string& path) {
  return path == "-" ? "standard input" : retfile::shown(path);
}

// Prints the reason and returns 1. Where 1 has another meaning, as in compare, the caller must
// drop this result and return its own code.
int cannot(const char* what, const std::string& path, const std::string& reason) {
  std::cerr << "retfile: cannot " << what << " " << shown_name(path) << ": " << reason << "\n";
  return kFileTrouble;
}

// How much of a file's start shows its year: a 1988 file read as a 1989
// one, or the other way round, makes no record long before this.
constexpr std::size_t kYearHead = 256 * 1024;

// Tries the start of a file as records of `year`. It says yes when they fit, or when the misfit
// lies so near the end of a full head that the cut itself may have caused it.
bool head_reads_as(std::string_view head, Year year) {
  const Bytes bytes(head.begin(), head.end());
  retfile::BytesBuffer buffer(bytes);
  std::istream in(&buffer);
  const retfile::YearFit fit = retfile::year_fit(in, year);
  // A record cut by the end of the head may go on in the file.
  const bool cut_by_head = head.size() == kYearHead && fit.stray_offset + 65536 > head.size();
  // With a full head of 262144 bytes, a stray record at 200000 is forgiven, since 200000 + 65536
  // is past the end, while one at 190000 is not, since 255536 is still inside. A shorter head is
  // not taken as cut, so there a stray record counts against the year wherever it lies.
  return fit.clean() || cut_by_head;
}

// Says so when the start of a file does not read as a return of `year`
// but reads as one of the other year.
std::optional<std::string> year_mismatch(retfile::InputFile& file, const std::string& path,
                                         Year year) {
  const std::string_view head = file.head(kYearHead);
  // Both halves are needed for a mismatch. A file that fits both years, or neither, passes without
  // a word here, and what is wrong with it is left for the reading itself to find.
  if (head_reads_as(head, year) || !head_reads_as(head, retfile::other_year(year))) {
    return std::nullopt;
  }
  const char* other = retfile::year_name(retfile::other_year(year));
  return shown_name(path) + " does not read as a " + retfile::year_name(year) +
         " return; it reads as a " + other + " return (--year " + other + ")";
}

// The year that a file's start reads as, when it reads as one year and not
// the other.
std::optional<Year> year_of_content(retfile::InputFile& file) {
  const std::string_view head = file.head(kYearHead);
  const bool as_1988 = head_reads_as(head, Year::y1988);
  // Equal answers mean that the start fits both years or neither, and then the content decides
  // nothing. An empty result makes dump, tree, check and compare ask for --year, while explain
  // goes on as if it were 1988.
  if (as_1988 == head_reads_as(head, Year::y1989)) return std::nullopt;
  return as_1988 ? Year::y1988 : Year::y1989;
}

// The year of a FILE: --year, its extension, or else its content.
std::optional<Year> year_of(std::optional<Year> given, const std::string& path,
                            retfile::InputFile& file) {
  // The first source that gives a year wins, so the content is looked at only when there is
  // neither --year nor a telling extension. That is why year_mismatch is a separate step: a year
  // taken from --year or from the name has not been held against the bytes yet.
  if (given) return given;
  if (const std::optional<Year> named = retfile::year_of_name(path)) return named;
  return year_of_content(file);
}

std::optional<Year> year_for(const Args& args, const std::string& path, retfile::InputFile& file) {
  return year_of(args.year, path, file);
}

// An empty result means that the message and the usage text are already printed; the caller has
// only to return its exit code.
std::optional<Year> year_or_complain(const Args& args, const std::string& path,
                                     retfile::InputFile& file, const char* help) {
  const std::optional<Year> year = year_for(args, path, file);
  if (!year) usage_error("cannot tell the tax year of " + shown_name(path) + "; give --year", help);
  return year;
}

// Null means that the reason is already printed. The exit code is left to the caller, because dump
// and tree give 1 here and compare gives 2.
std::unique_ptr<retfile::InputFile> open_or_complain(const std::string& path) {
  std::string error;
  std::unique_ptr<retfile::InputFile> file = retfile::InputFile::open(path, error);
  if (!file) cannot("read", path, error);
  return file;
}

// Standard output must take all it was given.
int finish_output(int result) {
  // The flush must come first: text may still lie in the buffer, and a full disk or closed pipe
  // shows in the stream's state only once it is written. A stream can fail without setting errno,
  // hence EIO as the reason to fall back on. A failed write takes the place of `result`, so a
  // command does not report success for text that did not arrive.
  std::cout.flush();
  if (!std::cout) return cannot("write", "-", std::strerror(errno != 0 ? errno : EIO));
  return result;
}

// --- dump and tree --------------------------------------------------------

int run_dump_or_tree(const Args& args, const Command& command) {
  // run_command has checked the argument count against the table, so the one FILE is there. The
  // steps are open, tell the year, hold it against the content, then stream the records to
  // standard output.
  const std::string& path = args.positional[0];
  const std::unique_ptr<retfile::InputFile> file = open_or_complain(path);
  if (!file) return kFileTrouble;
  const std::optional<Year> year = year_or_complain(args, path, *file, command.help);
  if (!year) return kUsageError;
  const bool dump = std::string(command.name) == "dump";
  if (const std::optional<std::string> mismatch = year_mismatch(*file, path, *year)) {
    // A dump still gives back every byte; a tree of the wrong year is none.
    std::cerr << "retfile: " << (dump ? "warning: " : "") << *mismatch << "\n";
    if (!dump) return kFileTrouble;
  }
  // The stream only borrows the InputFile as its buffer, so `file` has to outlive it; that also
  // leaves file->error() there to ask once the reading is over.
  std::istream in(file.get());
  // The return is read as it is told, never held whole: returns run to
  // gigabytes.
  const bool read = dump ? (args.json ? retfile::dump_json(in, *year, path, std::cout)
                                      : retfile::dump_file(in, *year, std::cout))
                         : (args.json ? retfile::tree_json(in, *year, path, std::cout)
                                      : retfile::tree_file(in, *year, std::cout));
  // A stream shows a failed read as the end of the data, so a dump cut short by a disk error could
  // look complete. Asking the file for its error after the reading tells the two apart.
  if (!read || !file->error().empty()) return cannot("read", path, file->error());
  return finish_output(0);
}

// --- make -----------------------------------------------------------------

// The year of the return a text builds, or a message why it cannot be told.
std::optional<Year> year_to_make(const Args& args, const std::string& text_path,
                                 const std::optional<Year> text_year, const std::string& out,
                                 std::string& error) {
  // Settles the year from three sources: --year, the text's 'year' line and OUT's name. --year may
  // overrule the name but not the text. So a text of year 1989 made into X.R88 is refused, and the
  // same command with --year 1989 is taken. Without --year, the text's year comes first, then the
  // name's, then 1988.
  const std::optional<Year> named = retfile::year_of_name(out);
  if (args.year) {
    if (text_year && *text_year != *args.year) {
      error = shown_name(text_path) + " says year " + retfile::year_name(*text_year) +
              ", --year says " + retfile::year_name(*args.year);
      return std::nullopt;
    }
    return args.year;
  }
  if (text_year && named && *text_year != *named) {
    error = shown_name(text_path) + " says year " + retfile::year_name(*text_year) + " but " +
            shown_name(out) + " is named as a " + retfile::year_name(*named) +
            " return; give --year " + retfile::year_name(*text_year) + " to make it so";
    return std::nullopt;
  }
  return text_year ? text_year : named.value_or(Year::y1988);
}

// Whether the return built is one that retconvert takes (1988) or one that
// a conversion could have written (1989), read back from its file.
retfile::CheckResult check_made(const retfile::NewFile& made, Year year) {
  // The caller must have flushed `made`: both branches read the file itself, and bytes still in
  // the buffer of NewFile would be missing from it. A 1989 return is opened again by its temporary
  // name, a 1988 one is read through the descriptor that is already open.
  if (year == Year::y1989) {
    std::string error;
    const std::unique_ptr<retfile::InputFile> file =
        retfile::InputFile::open(made.temporary(), error);
    if (!file) return {false, "it cannot be read back: " + error, {}, {}};
    std::istream in(file.get());
    return retfile::check_1989(in);
  }
  retfile::CheckResult result = retfile::check_1988(made.read_back());
  // convert takes a file without its header or summary record, but what
  // it makes of one is no return.
  const std::size_t summary_kind = convert::kHeaderRecordSize + convert::kLengthWordSize;
  // The array ends just after the kind byte of the second record, so one read from offset 0 brings
  // both kind bytes. The read may come back short or fail, and has() looks only at bytes that
  // arrived: a file too short to hold a record counts as lacking it, and a negative count is never
  // cast to an unsigned one.
  std::uint8_t head[summary_kind + 1] = {};
  const long long got = retfile::read_at(made.descriptor(), head, sizeof head, 0);
  const auto has = [&](std::size_t at, std::uint8_t kind) {
    return got > 0 && at < static_cast<std::size_t>(got) && head[at] == kind;
  };
  // Only a return that passed is tested further, so that a reason the converter gave is not
  // overwritten. The header is tested first, and a file that lacks both records is told as lacking
  // its header.
  if (result.well_formed && !has(convert::kHeaderKindOffset, convert::kHeaderKind)) {
    result = {false, "it has no header record", {}, {}};
  } else if (result.well_formed && !has(summary_kind, convert::kSummaryKind)) {
    result = {false, "it has no summary record after its header", {}, {}};
  }
  return result;
}

// The file built goes to standard output as it lies on the disk.
bool copy_to_standard_output(int fd) {
  // Copies in pieces of 256 KiB, so memory use does not grow with the return. Each read names its
  // offset, which starts at 0, so it does not matter that the file was just written and checked
  // through the same descriptor. A read of 0 bytes is the end and means success; a negative one is
  // a failure.
  std::vector<std::uint8_t> piece(256 * 1024);
  for (std::uint64_t at = 0;;) {
    const long long got = retfile::read_at(fd, piece.data(), piece.size(), at);
    if (got <= 0) return got == 0;
    if (!host::write_all(retfile::kStandardOutput, piece.data(), static_cast<std::size_t>(got))) {
      return false;
    }
    at += static_cast<std::uint64_t>(got);
  }
}

// Where the return for standard output is built: it must be whole, its
// links known, before its first byte goes out.
std::string standard_output_file() {
  // No file takes this exact name: run_make hands it to NewFile as the path to build beside, and
  // for '-' it never calls place(). The temporary goes away when the NewFile is destroyed.
  return retfile::temporary_folder() + "/retfile-standard-output";
}

// The return a text builds is written as the text is read, never held
// whole, under a temporary name beside OUT, and takes OUT's name only once
// it is whole and, unless --strict refuses it, checked.
int run_make(const Args& args) {
  // The order of the steps keeps OUT untouched until the end: refuse what can be refused early,
  // build under a temporary name, settle the year, flush, check, and only then place or copy. Each
  // return before place() destroys `made`, which removes the temporary file.
  const std::string& path = args.positional[0];
  const std::string& out = args.positional[1];
  const bool to_standard_output = out == "-";
  if (!to_standard_output && retfile::is_directory(out)) {
    return cannot("write", out, std::strerror(EISDIR));
  }
  const auto exists = [&] {
    std::cerr << "retfile: " << shown_name(out) << " exists; give --force to replace it\n";
    return kFileTrouble;
  };
  // This early test spares the work of building a return that could not be placed. It does not
  // settle the matter, as a file may appear at OUT in the meantime; place() with Replacing::never
  // catches that one, and both cases print the same message.
  if (!to_standard_output && !args.force && retfile::anything_at(out)) return exists();
  std::string error;
  const std::unique_ptr<retfile::InputFile> text = retfile::InputFile::open(path, error);
  if (!text) return cannot("read", path, error);
  const std::string out_name = to_standard_output ? "standard output" : out;
  const std::unique_ptr<retfile::NewFile> made =
      retfile::NewFile::create(to_standard_output ? standard_output_file() : out);
  // errno is read here at once, before another call can change it; the same holds after flush(),
  // the copy and place() below.
  if (!made) return cannot("write", out_name, std::strerror(errno));
  // A text without a "year" line is made as the year it will be named.
  const Year guess = args.year.value_or(retfile::year_of_name(out).value_or(Year::y1988));
  // `guess` follows the same order as year_to_make does for a text without a year line: --year,
  // then OUT's name, then 1988. The two must stay in step, or such a return would be built as one
  // year and checked as the other.
  std::istream lines(text.get());
  const retfile::MakeResult result = retfile::make_from_stream(lines, guess, *made);
  // Asked before result.error, because a text cut off by a failed read can look like a text with a
  // mistake, and the message would then blame a line that is fine.
  if (!text->error().empty()) return cannot("read", path, text->error());
  if (result.error) {
    std::cerr << shown_name(path) << ":" << result.error->line << ": " << result.error->message
              << "\n";
    return kFileTrouble;
  }
  const std::optional<Year> year = year_to_make(args, path, result.year, out, error);
  if (!year) {
    std::cerr << "retfile: " << error << "\n";
    return kFileTrouble;
  }
  // check_made and the copy to standard output read from the file, so everything in the buffer
  // must be written out before them.
  if (!made->flush()) return cannot("write", out_name, std::strerror(errno));
  const retfile::CheckResult check = check_made(*made, *year);
  if (!check.well_formed) {
    const std::string what = *year == Year::y1988 ? "it is no 1988 return that retconvert takes: "
                                                  : "it is not a well-formed 1989 return: ";
    std::cerr << "retfile: " << (args.strict ? "" : "warning: ") << shown_name(out_name) << ": "
              << what << check.reason << "\n";
    // Without --strict the same finding is only a warning and the return is still delivered. With
    // it, the command ends before the first byte reaches standard output or OUT's name.
    if (args.strict) return kFileTrouble;
  }
  if (to_standard_output) {
    if (!copy_to_standard_output(made->descriptor())) {
      return cannot("write", "standard output", std::strerror(errno));
    }
    return 0;
  }
  // Without --force the file takes the name only if nothing is there. EEXIST then gets the message
  // about --force; any other failure is told by the system's reason.
  if (!made->place(args.force ? retfile::Replacing::existing_file : retfile::Replacing::never)) {
    if (errno == EEXIST && !args.force) return exists();
    return cannot("write", out, std::strerror(errno));
  }
  return 0;
}

// --- check ----------------------------------------------------------------

// What check makes of one FILE: its year, its verdict, and its status as
// check's exit code gives it.
struct Checked {
  // Empty when the file could not be opened or its year could not be told; the JSON output then
  // gives null.
  std::optional<Year> year;
  int status = 0;  // 0 well formed, 1 not, 2 cannot be read or its year told
  retfile::CheckResult result;
};

// The two codes are ordered by how bad they are, which run_check relies on when it takes the
// largest of all files.
constexpr int kNotWellFormed = 1;
constexpr int kCannotCheck = 2;

// Gives a verdict on one FILE and prints nothing. Both lambdas fill in and return the same
// `checked`, so a year found before a later failure is still reported with it. trouble() is for a
// file about which nothing can be said, status 2; verdict() is for one that was judged, status 0
// or 1.
Checked check_one(const Args& args, const std::string& path) {
  Checked checked;
  const auto trouble = [&](const std::string& reason) {
    checked.status = kCannotCheck;
    checked.result = {false, reason, {}, {}};
    return checked;
  };
  std::string error;
  std::unique_ptr<retfile::InputFile> file = retfile::InputFile::open(path, error);
  if (!file) return trouble("cannot read: " + error);
  checked.year = year_for(args, path, *file);
  if (!checked.year) return trouble("cannot tell its tax year; give --year");
  const Year year = *checked.year;
  const auto verdict = [&](retfile::CheckResult result) {
    checked.status = result.well_formed ? 0 : kNotWellFormed;
    checked.result = std::move(result);
    return checked;
  };
  // A file of the other year is a verdict, status 1, and not trouble: it could be read, and it is
  // no return of the year asked for. This comes before the real checks, so that the reason names
  // the year and not some odd record.
  if (const std::optional<std::string> mismatch = year_mismatch(*file, path, year)) {
    return verdict({false,
                    "not a " + std::string(retfile::year_name(year)) + " return: it reads as a " +
                        retfile::year_name(retfile::other_year(year)) + " return (--year " +
                        retfile::year_name(retfile::other_year(year)) + ")",
                    {},
                    {}});
  }
  if (year == Year::y1989) {
    std::istream in(file.get());
    retfile::CheckResult result = retfile::check_1989(in);
    // The check has read the stream to its end or to a failure that looks like the end, so its
    // result counts only once the file reports no error. Otherwise a bad disk would be told as a
    // badly formed return.
    if (!file->error().empty()) return trouble("cannot read: " + file->error());
    return verdict(std::move(result));
  }
  if (file->is_standard_input()) {
    // The converter reads a return twice; standard input is read once.
    std::istream in(file.get());
    const Bytes bytes(std::istreambuf_iterator<char>(in), {});
    if (!file->error().empty()) return trouble("cannot read: " + file->error());
    return verdict(retfile::check_1988(std::make_unique<host::MemoryInput>(bytes)));
  }
  // From here on the converter's own way of opening and reading is used, so that the verdict is
  // the one retconvert would come to. InputFile was needed only to see that the file opens and to
  // tell its year.
  file.reset();
  // The converter opens no link; the file it names is the one to check.
  const std::string real_path = retfile::real_path(path).value_or(path);
  std::unique_ptr<host::InputStream> input = retfile::open_return(real_path);
  // InputFile may have opened a file that the converter's own opening refuses. That counts as a
  // file that cannot be read, status 2, and not as a badly formed return.
  if (!input) return trouble("cannot read: retconvert cannot open it");
  return verdict(retfile::check_1988(std::move(input)));
}

// One bad file does not stop the others: each gets its line, and the exit code is the worst
// status. Files with statuses 1, 0 and 2 end the command with 2.
int run_check(const Args& args) {
  int status = 0;
  for (const std::string& path : args.positional) {
    const Checked checked = check_one(args, path);
    const retfile::CheckResult& result = checked.result;
    status = std::max(status, checked.status);
    if (args.json) {
      // A new writer for each file makes every line a complete JSON document, so the output can be
      // read line by line as it comes.
      driver::JsonWriter json;
      json.begin_object().format("retfile-check", kCheckFormat).field("file", path).key("year");
      if (checked.year) {
        json.number(*checked.year == Year::y1988 ? 1988 : 1989);
      } else {
        json.null();
      }
      json.field("status", checked.status)
          .field("well_formed", result.well_formed)
          .field("meaning", result.well_formed ? std::string("OK") : result.reason);
      if (result.damage) driver::put_damage(json, *result.damage);
      json.key("notes").begin_array();
      for (const std::string& note : result.notes) json.string(note);
      json.end_array().end_object();
      std::cout << json.text() << "\n";
    } else {
      std::string told = result.well_formed ? "OK" : result.reason;
      // A return that the converter takes, but no return the package made.
      for (const std::string& note : result.notes) told += "; " + note;
      std::cout << shown_name(path) << ": " << told << "\n";
    }
  }
  return finish_output(status);
}

// --- compare --------------------------------------------------------------

int run_compare(const Args& args) {
  // compare has codes of its own: 1 says that the files differ, so every kind of trouble must be 2
  // and the results of cannot() and usage_error() are not passed on.
  constexpr int kDifferent = 1;
  constexpr int kTrouble = 2;
  const std::string& path_a = args.positional[0];
  const std::string& path_b = args.positional[1];
  if (path_a == "-" && path_b == "-")
    return usage_error("only one of A and B can be '-'", kCompareHelp);
  const std::unique_ptr<retfile::InputFile> file_a = open_or_complain(path_a);
  if (!file_a) return kTrouble;
  const std::unique_ptr<retfile::InputFile> file_b = open_or_complain(path_b);
  if (!file_b) return kTrouble;
  // Each file gets a year of its own, so a 1988 return can be compared with a 1989 one when their
  // names or contents tell the years. --year sets the same year for both.
  std::optional<Year> years[2];
  retfile::InputFile* const files[2] = {file_a.get(), file_b.get()};
  for (int i = 0; i < 2; ++i) {
    years[i] = year_or_complain(args, args.positional[static_cast<std::size_t>(i)], *files[i],
                                kCompareHelp);
    if (!years[i]) return kTrouble;
  }
  std::istream in_a(file_a.get());
  std::istream in_b(file_b.get());
  const retfile::Comparison comparison =
      retfile::compare_returns(in_a, *years[0], in_b, *years[1], args.all);
  // This must come after the comparison and before anything is printed. A read that fails half way
  // makes a file look shorter than it is, and the result would then be a false difference or even
  // a false 'identical'.
  for (const auto& [file, path] :
       {std::pair{file_a.get(), path_a}, std::pair{file_b.get(), path_b}}) {
    if (!file->error().empty()) {
      cannot("read", path, file->error());
      return kTrouble;
    }
  }
  if (args.json) {
    driver::JsonWriter json;
    json.begin_object()
        .format("retfile-compare", kCompareFormat)
        .field("a", path_a)
        .field("b", path_b)
        .field("identical", comparison.differences.empty())
        .key("differences")
        .begin_array();
    for (const retfile::Difference& difference : comparison.differences)
      retfile::difference_json(json, difference);
    json.end_array().end_object();
    std::cout << json.text() << "\n";
  } else if (comparison.differences.empty()) {
    std::cout << "identical\n";
  } else {
    for (const retfile::Difference& difference : comparison.differences) {
      std::cout << retfile::difference_text(difference, shown_name(path_a), shown_name(path_b))
                << "\n";
    }
  }
  const int result = comparison.differences.empty() ? 0 : kDifferent;
  // finish_output is not used here, because it gives 1 for a failed write, and from compare a 1
  // means that the files differ.
  std::cout.flush();
  return std::cout ? result : kTrouble;
}

// --- explain and plan ---------------------------------------------------

// What explain's command line asks for.
struct ExplainArgs {
  // `html` and `page_path` are filled in separately, and read_explain_args checks once all words
  // are read that they fit together. The other commands keep to Args, whose parser knows none of
  // these options.
  retfile::ExplainOptions options;
  std::optional<Year> year;
  std::vector<std::string> files;
  // One HTML page, on standard output or in `page_path`.
  bool html = false;
  std::optional<std::string> page_path;
};

// Takes one option of explain's, `value` giving its value (as --name=value
// or as the next word); a code to end with when it says to stop: help, or a
// mistake.
std::optional<int> take_explain_option(
    const std::string& arg,
    const std::function<std::optional<std::string>(const std::string&)>& value, ExplainArgs& args) {
  if (arg == "--help" || arg == "-h") {
    std::cout << kExplainHelp;
    return 0;
  }
  // The level is kept as the character '1' or '2', not as a number, and write_explain_page appends
  // it to the title as it stands. When both options are given, the later one counts.
  if (arg == "-1" || arg == "-2") {
    args.options.option_level = arg[1];
  } else if (arg == "--dropped") {
    args.options.dropped_only = true;
  } else if (arg == "--json") {
    args.options.json = true;
  } else if (arg == "--html") {
    args.html = true;
  } else if (arg == "-o" || arg.rfind("-o=", 0) == 0) {
    args.page_path = value("-o");
    if (!args.page_path || args.page_path->empty()) {
      return usage_error("-o needs a file", kExplainHelp);
    }
  } else if (arg == "--form" || arg.rfind("--form=", 0) == 0) {
    const std::optional<std::string> number = value("--form");
    char* end = nullptr;
    // `end` stays null when no value was given, so the test below must ask !number before it looks
    // at *end. An empty value needs its own test, because strtol reads it as 0 and leaves *end at
    // the closing zero. '12x' fails on *end, and a number too large for a long comes back as the
    // largest long and fails the range.
    const long form = number ? std::strtol(number->c_str(), &end, 10) : -1;
    if (!number || number->empty() || *end != '\0' || form < 0 || form >= convert::kMaxForms) {
      return usage_error("--form needs a form number from 0 to 99", kExplainHelp);
    }
    args.options.form = static_cast<int>(form);
  } else if (arg == "--year" || arg.rfind("--year=", 0) == 0) {
    const std::optional<std::string> year = value("--year");
    // An empty optional is equal to no string, so a missing value falls through to the same
    // message as a wrong one.
    if (year == "1988") {
      args.year = Year::y1988;
    } else if (year == "1989") {
      args.year = Year::y1989;
    } else {
      return usage_error("--year must be 1988 or 1989", kExplainHelp);
    }
  } else {
    return usage_error("unknown option " + arg, kExplainHelp);
  }
  return std::nullopt;
}

// Reads explain's command line into `args`; a code to end with when it
// says to stop.
std::optional<int> read_explain_args(int argc, char** argv, ExplainArgs& args) {
  // Words are taken one at a time, and the rules about which options go together wait until all
  // are read. So '-o OUT --html' is as good as '--html -o OUT'.
  bool options_ended = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
      args.files.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // Gives the value in either spelling. For '--form=7' it returns '7' and leaves `i` alone; for
    // '--form 7' it returns the next word and moves `i` past it, so the loop does not take the 7
    // for a file. It is empty when the option is the last word. As a call may move `i`, each
    // option must ask only once.
    const auto value_of = [&](const std::string& name) -> std::optional<std::string> {
      if (arg.rfind(name + "=", 0) == 0) return arg.substr(name.size() + 1);
      if (arg == name && i + 1 < argc) return std::string(argv[++i]);
      return std::nullopt;
    };
    // The test is whether there is a code, not what it is: after --help the code is 0, and the
    // command must still stop.
    if (const std::optional<int> stop = take_explain_option(arg, value_of, args)) return stop;
  }
  if (args.files.empty()) return usage_error("wrong number of arguments", kExplainHelp);
  if (args.html && args.options.json) {
    return usage_error("--html and --json exclude each other", kExplainHelp);
  }
  if (args.page_path && !args.html) return usage_error("-o needs --html", kExplainHelp);
  return std::nullopt;
}

// Tells what a conversion does with the file at `path`, or draws it in
// `page` when there is one; 1 when it would not convert or cannot be read,
// 0 otherwise.
int explain_one(const std::string& path, const ExplainArgs& args, retfile::PageReturn* page) {
  // Tells one refusal in every form that was asked for: always on standard error, and also in the
  // page or as a JSON object. So a file that cannot be explained keeps its place among the results
  // and is not silently missing from them.
  const auto refuse = [&](const std::string& message) {
    std::cerr << "retfile: " << retfile::shown(message) << "\n";
    if (page) {
      page->host_name = path == "-" ? "standard input" : path;
      page->option_level = args.options.option_level;
      page->result = -1;
      page->refusal = message;
    }
    if (args.options.json) {
      driver::JsonWriter json;
      json.begin_object()
          .format("retfile-explain", retfile::kExplainFormat)
          .field("file", path)
          .field("error", message)
          .end_object();
      std::cout << json.text() << "\n";
    }
    return 1;
  };
  const std::string name = path == "-" ? "standard input" : path;
  std::string error;
  std::unique_ptr<retfile::InputFile> file = retfile::InputFile::open(path, error);
  if (!file) return refuse("cannot read " + name + ": " + error);
  // A file that reads as neither year is told as the converter sees it.
  if (year_of(args.year, path, *file).value_or(Year::y1988) == Year::y1989) {
    return refuse(name + ": this is a 1989 return; explain takes a 1988 return");
  }
  if (file->is_standard_input()) {
    // The converter reads a return twice; standard input is read once.
    std::istream in(file.get());
    const Bytes bytes(std::istreambuf_iterator<char>(in), {});
    if (!file->error().empty()) return refuse("cannot read " + name + ": " + file->error());
    return retfile::explain_bytes(bytes, name, args.options, std::cout, page) != 0 ? 1 : 0;
  }
  file.reset();
  // The converter opens no link; the file it names is the one to explain.
  const std::string real_path = retfile::real_path(path).value_or(path);
  if (!retfile::return_opens(real_path)) {
    return refuse("cannot read " + path + ": retconvert cannot open it");
  }
  // The file is read by its real path but named in the output as the user gave it. The result is
  // brought down to 0 or 1 because run_explain joins the codes of all files with |=.
  const int result = retfile::explain_file(real_path, path, args.options, std::cout, page);
  if (page) page->dos_name = retfile::dos_name_on_disk(real_path);
  return result != 0 ? 1 : 0;
}

// The page of every return drawn, put where -o says or on standard output.
int write_explain_page(const ExplainArgs& args, const std::vector<retfile::PageReturn>& pages,
                       int status) {
  // The page is drawn whole in memory before any of it is written, and replace_file then changes
  // OUT in one step. Unlike make, -o needs no --force: replace_file's default,
  // Replacing::existing_file, lets it take the place of an earlier page.
  std::ostringstream page;
  retfile::write_page(
      std::string("What retconvert -") + args.options.option_level + " carries into 1989", pages,
      page);
  if (!args.page_path) {
    std::cout << page.str();
    return status;
  }
  const std::string text = page.str();
  if (!retfile::replace_file(*args.page_path, Bytes(text.begin(), text.end()))) {
    return cannot("write", *args.page_path, std::strerror(errno));
  }
  return status;
}

// explain: each file told in turn; the status says whether every one would
// convert.
int run_explain(int argc, char** argv) {
  ExplainArgs args;
  if (const std::optional<int> stop = read_explain_args(argc, argv, args)) return *stop;
  int status = 0;
  std::vector<retfile::PageReturn> pages;
  for (const std::string& path : args.files) {
    // A later emplace_back may move the whole vector, so the pointer is good for this one call
    // only, and explain_one must not keep it. The codes are 0 or 1, so |= ends with 1 as soon as
    // one file fails.
    status |= explain_one(path, args, args.html ? &pages.emplace_back() : nullptr);
  }
  return args.html ? write_explain_page(args, pages, status) : status;
}

// plan: the options after the command are convert's, but for --help and
// --json, which no convert option spells.
int run_plan(int argc, char** argv) {
  // Words other than --json and the help options go to plan_batch unchanged and in order, a
  // mistaken one included, so that they are judged as convert's options and not by parse_args.
  // --help ends the command wherever it stands.
  bool json = false;
  std::vector<std::string> convert_args;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kPlanHelp;
      return 0;
    }
    if (arg == "--json") {
      json = true;
    } else {
      convert_args.push_back(arg);
    }
  }
  host::NativeDrives drives;
  return retfile::plan_batch(drives, convert_args, json, std::cout, std::cerr);
}

// The last line is compare's and not a check for an unknown name: run_command has found the
// command in the table, and explain and plan have left before this point.
int run(const Command& command, const Args& args) {
  const std::string name = command.name;
  if (name == "dump" || name == "tree") return run_dump_or_tree(args, command);
  if (name == "make") return run_make(args);
  if (name == "check") return run_check(args);
  return run_compare(args);
}

// Chooses what to run from argv[1]. The options that stand in place of a command are tried first,
// then the two commands with parsers of their own, then those that share parse_args.
int run_command(int argc, char** argv) {
  if (argc < 2) return usage_error("no command given", kUsage);
  const std::string first = argv[1];
  if (first == "--help" || first == "-h") {
    std::cout << kUsage;
    return finish_output(0);
  }
  if (first == "--version") {
    std::cout << "retfile " << RETFILE_VERSION << "\n";
    return finish_output(0);
  }
  if (first == "help") {
    // argc counts the program and 'help' too, so 'retfile help dump' has argc 3 and anything above
    // that is one word too many. Without a command, `about` stays null and the general text is
    // printed.
    if (argc > 3) return usage_error("help takes one command", kUsage);
    const Command* about = argc == 3 ? command_named(argv[2]) : nullptr;
    if (argc == 3 && about == nullptr) {
      return usage_error("unknown command " + std::string(argv[2]), kUsage);
    }
    std::cout << (about != nullptr ? about->help : kUsage);
    return finish_output(0);
  }
  // These two must leave before parse_args, which would refuse options such as -1 or --html
  // because their rows in the table name no options.
  if (first == "explain") return run_explain(argc, argv);
  if (first == "plan") return run_plan(argc, argv);
  const Command* command = command_named(first);
  if (command == nullptr) return usage_error("unknown command " + first, kUsage);
  const Args args = parse_args(argc, argv, *command);
  // Help is tested before the mistake and the count, so 'retfile dump --help' works without a
  // FILE.
  if (args.help) {
    std::cout << command->help;
    return finish_output(0);
  }
  if (!args.error.empty()) {
    return usage_error(args.error, command->help);
  }
  if (args.positional.size() < command->least || args.positional.size() > command->most) {
    return usage_error("wrong number of arguments", command->help);
  }
  return run(*command, args);
}

// When the system has no memory left to give, the command ends at once with
// a line made before any is needed and the code of a file that cannot be
// read, which check and compare give as 2. Not by an exception: the streams
// take one thrown while they read or write for the end of their data, and
// the command would end with a wrong answer.
int out_of_memory_code = kFileTrouble;

// Runs inside a failed `new`, so it must not ask for memory itself: the line is a constant array,
// written straight to the descriptor, past std::cerr. The -1 leaves out the closing zero of the
// string. _Exit runs no destructors and flushes no streams, so no code that might allocate
// follows.
[[noreturn]] void end_out_of_memory() {
  static constexpr char kLine[] = "retfile: cannot go on: Cannot allocate memory\n";
  (void)host::write_all(retfile::kStandardError, kLine, sizeof kLine - 1);
  std::_Exit(out_of_memory_code);
}

}  // namespace

// Sets up what all commands share, runs one, and puts everything back. The exit code for lack of
// memory is settled before the handler is installed, as the handler may be called from then on.
int run_retfile(int argc, char** argv) {
  const std::string_view command = argc >= 2 ? argv[1] : "";
  if (command == "check" || command == "compare") out_of_memory_code = kCannotCheck;
  std::set_new_handler(end_out_of_memory);
  // Text of a large return goes out in large writes, but each line whole.
  std::ios::sync_with_stdio(false);
  // The two buffers live in this function while std::cout and std::cerr live until the program
  // ends. The earlier buffers must therefore be put back before the return, or the flush at exit
  // would use buffers that are gone.
  retfile::LineOutput out(retfile::kStandardOutput);
  retfile::LineOutput errors(retfile::kStandardError);
  std::streambuf* const out_was = std::cout.rdbuf(&out);
  std::streambuf* const errors_was = std::cerr.rdbuf(&errors);
  int result = run_command(argc, argv);
  // Catches output that failed after the last flush, or in a command that did not call
  // finish_output, as explain and plan do not. An earlier failure keeps its own code.
  // errors.finish() follows, because this line may itself write to std::cerr.
  if (!out.finish() && result == 0) result = cannot("write", "-", std::strerror(errno));
  errors.finish();
  std::cout.rdbuf(out_was);
  std::cerr.rdbuf(errors_was);
  return result;
}

#ifdef _WIN32
// Windows gives the command line in UTF-16; inside, paths are UTF-8.
int wmain(int argc, wchar_t** argv) {
  host::Utf8Arguments arguments(argc, argv);
  return run_retfile(arguments.argc(), arguments.argv());
}
#else
int main(int argc, char** argv) {
  return run_retfile(argc, argv);
}
#endif
