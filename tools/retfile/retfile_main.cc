// retfile: return files as readable text, and what a conversion carries.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "driver/json_writer.h"
#include "tools/retfile/explain.h"
#include "tools/retfile/plan.h"
#include "tools/retfile/replace_file.h"
#include "tools/retfile/return_text.h"
#include "tools/retfile/tree.h"

namespace {

using retfile::Bytes;
using retfile::Year;

constexpr const char* kUsage =
    "usage: retfile COMMAND [OPTIONS] ...\n"
    "\n"
    "Commands:\n"
    "  dump FILE [--year 1988|1989]       print a return file as text\n"
    "  make TEXT OUT [--year 1988|1989]   build a return file from its text\n"
    "  tree FILE [--year 1988|1989]       show the form tree of a return\n"
    "  explain FILE.R88... [-1|-2]        tell what a conversion does with every value\n"
    "  plan [CONVERT OPTIONS]             show what a batch of convert would do\n"
    "\n"
    "The tax year comes from the extension (.R88, .R89) unless --year gives it.\n"
    "Run 'retfile COMMAND --help' for more on one command.\n";

constexpr const char* kDumpHelp =
    "usage: retfile dump FILE [--year 1988|1989]\n"
    "Prints every record of FILE, one per line, with its fields by name. Bytes the\n"
    "format does not interpret appear as hex, so 'retfile make' gives back the file.\n";
constexpr const char* kMakeHelp =
    "usage: retfile make TEXT OUT [--year 1988|1989]\n"
    "Builds OUT from TEXT as 'retfile dump' prints it. Fields left out take defaults:\n"
    "a blank summary, -1 links, zero bytes, a same-type chain in file order; the line\n"
    "'autolink' also links children and siblings from the parent keys. A text with a\n"
    "mistake is refused with its line number, and OUT is not written.\n";
constexpr const char* kTreeHelp =
    "usage: retfile tree FILE [--year 1988|1989]\n"
    "Shows each form with its type, instance and parent line, under its parent.\n";
constexpr const char* kExplainHelp =
    "usage: retfile explain FILE.R88... [-1|-2] [--dropped] [--form N] [--json]\n"
    "Tells, record by record, what 'convert' with that option (-1 by default) does\n"
    "with each 1988 return: each form and line carried or dropped and why, its 1988\n"
    "and 1989 numbers, its value before and after, then the counts.\n"
    "  --dropped   only what is not carried\n"
    "  --form N    only 1988 form N and its lines\n"
    "  --json      one JSON object per return, each on a line of its own\n"
    "  --year 1988 take a file whose extension says 1989 as a 1988 return\n";
constexpr const char* kPlanHelp =
    "usage: retfile plan [--json] [CONVERT OPTIONS]\n"
    "Runs the batch that 'convert' with these options would run, with its drives,\n"
    "search and paths, but writes nothing and waits for no key: one row per 1988\n"
    "return (its DOS path and host file, the 1989 DOS path and host file, and what\n"
    "the conversion would come to), then the total. Exit status 1 when any return\n"
    "would fail or convert would stop at its command line.\n"
    "  --json      one JSON document\n";

int usage_error(const std::string& message, const char* usage) {
  std::cerr << "retfile: " << message << "\n" << usage;
  return 2;
}

// All of a text file, or nothing when it cannot be read.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (!in || !(text << in.rdbuf()) || in.bad()) return std::nullopt;
  return text.str();
}

struct Args {
  std::vector<std::string> positional;
  std::optional<Year> year;
  bool help = false;
  std::string error;
};

Args parse_args(int argc, char** argv) {
  Args args;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      args.help = true;
    } else if (a == "--year" || a.rfind("--year=", 0) == 0) {
      std::string value;
      if (a == "--year") {
        if (i + 1 >= argc) {
          args.error = "--year needs 1988 or 1989";
          break;
        }
        value = argv[++i];
      } else {
        value = a.substr(7);
      }
      if (value == "1988") {
        args.year = Year::y1988;
      } else if (value == "1989") {
        args.year = Year::y1989;
      } else {
        args.error = "--year must be 1988 or 1989, not " + value;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      args.error = "unknown option " + a;
    } else {
      args.positional.push_back(a);
    }
  }
  return args;
}

std::optional<Year> year_for(const Args& args, const std::string& name) {
  if (args.year) return args.year;
  return retfile::year_of_name(name);
}

// explain: each file told in turn; the status says whether every one would
// convert.
int run_explain(int argc, char** argv) {
  retfile::ExplainOptions options;
  std::optional<Year> year;
  std::vector<std::string> files;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value_of = [&](const std::string& name) -> std::optional<std::string> {
      if (a.rfind(name + "=", 0) == 0) return a.substr(name.size() + 1);
      if (a == name && i + 1 < argc) return std::string(argv[++i]);
      return std::nullopt;
    };
    if (a == "--help" || a == "-h") {
      std::cout << kExplainHelp;
      return 0;
    }
    if (a == "-1" || a == "-2") {
      options.option_level = a[1];
    } else if (a == "--dropped") {
      options.dropped_only = true;
    } else if (a == "--json") {
      options.json = true;
    } else if (a == "--form" || a.rfind("--form=", 0) == 0) {
      const std::optional<std::string> n = value_of("--form");
      char* end = nullptr;
      const long form = n ? std::strtol(n->c_str(), &end, 10) : -1;
      if (!n || n->empty() || *end != '\0' || form < 0 || form >= convert::kMaxForms) {
        return usage_error("--form needs a form number from 0 to 99", kExplainHelp);
      }
      options.form = static_cast<int>(form);
    } else if (a == "--year" || a.rfind("--year=", 0) == 0) {
      const std::optional<std::string> y = value_of("--year");
      if (y == "1988") {
        year = Year::y1988;
      } else if (y == "1989") {
        year = Year::y1989;
      } else {
        return usage_error("--year must be 1988 or 1989", kExplainHelp);
      }
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option " + a, kExplainHelp);
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) return usage_error("wrong number of arguments", kExplainHelp);

  int status = 0;
  for (const std::string& path : files) {
    const auto refuse = [&](const std::string& message) {
      std::cerr << "retfile: " << message << "\n";
      if (options.json) {
        driver::JsonWriter json;
        json.begin_object().field("file", path).field("error", message).end_object();
        std::cout << json.text() << "\n";
      }
      status = 1;
    };
    if ((year ? *year : retfile::year_of_name(path).value_or(Year::y1988)) == Year::y1989) {
      refuse(path + ": this is a 1989 return; explain takes a 1988 return");
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    // A directory opens, but its first read fails.
    if (!in || (in.peek(), in.bad())) {
      refuse("cannot read " + path);
      continue;
    }
    in.close();
    // The converter opens no link; the file it names is the one to explain.
    char* const real = ::realpath(path.c_str(), nullptr);
    const std::string real_path = real != nullptr ? real : path;
    std::free(real);
    if (!retfile::return_opens(real_path)) {
      refuse("cannot read " + path);
      continue;
    }
    if (retfile::explain_file(real_path, path, options, std::cout) != 0) status = 1;
  }
  return status;
}

// plan: the options after the command are convert's, but for --help and
// --json, which no convert option spells.
int run_plan(int argc, char** argv) {
  bool json = false;
  std::vector<std::string> convert_args;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << kPlanHelp;
      return 0;
    }
    if (a == "--json") {
      json = true;
    } else {
      convert_args.push_back(a);
    }
  }
  host::LinuxDrives drives;
  return retfile::plan_batch(drives, convert_args, json, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  // Text of a large return goes out through the stream's own buffer.
  std::ios::sync_with_stdio(false);
  if (argc < 2) return usage_error("no command given", kUsage);
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (command == "explain") return run_explain(argc, argv);
  if (command == "plan") return run_plan(argc, argv);
  const char* help = command == "dump"   ? kDumpHelp
                     : command == "make" ? kMakeHelp
                     : command == "tree" ? kTreeHelp
                                         : nullptr;
  if (help == nullptr) return usage_error("unknown command " + command, kUsage);
  const Args args = parse_args(argc, argv);
  if (args.help) {
    std::cout << help;
    return 0;
  }
  if (!args.error.empty()) return usage_error(args.error, help);
  const std::size_t wanted = command == "make" ? 2 : 1;
  if (args.positional.size() != wanted) return usage_error("wrong number of arguments", help);
  const std::string& path = args.positional[0];

  if (command == "make") {
    const std::optional<std::string> text = read_text(path);
    if (!text) {
      std::cerr << "retfile: cannot read " << path << "\n";
      return 1;
    }
    const Year year = year_for(args, args.positional[1]).value_or(Year::y1988);
    const retfile::MakeResult made = retfile::make_from_text(*text, year);
    if (made.error) {
      std::cerr << path << ":" << made.error->line << ": " << made.error->message << "\n";
      return 1;
    }
    if (!retfile::replace_file(args.positional[1], made.bytes)) {
      std::cerr << "retfile: cannot write " << args.positional[1] << "\n";
      return 1;
    }
    return 0;
  }

  // The return is read as it is told, never held whole: returns run to
  // gigabytes.
  std::ifstream in(path, std::ios::binary);
  // A directory opens, but its first read fails.
  if (!in || (in.peek(), in.bad())) {
    std::cerr << "retfile: cannot read " << path << "\n";
    return 1;
  }
  const std::optional<Year> year = year_for(args, path);
  if (!year) return usage_error("cannot tell the tax year of " + path + "; give --year", help);
  const bool read = command == "dump" ? retfile::dump_file(in, *year, std::cout)
                                      : retfile::tree_file(in, *year, std::cout);
  if (!read) {
    std::cerr << "retfile: cannot read " << path << "\n";
    return 1;
  }
  return 0;
}
