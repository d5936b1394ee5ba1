#include "tools/retfile/plan.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>

#include "convert/convert_return.h"
#include "driver/batch.h"
#include "driver/batch_report.h"
#include "driver/json_writer.h"
#include "host/memory/memory_machine.h"
#include "host/pc/dos_name.h"
#include "tools/retfile/explain.h"
#include "tools/retfile/line_output.h"
#include "tools/retfile/system_files.h"

namespace retfile {
namespace {

using convert::ExitCode;
using convert::Fault;

// The version of the keys of plan's JSON.
constexpr int kPlanFormat = 1;

// The drives as convert sees them, but a 1989 return that convert could
// create goes nowhere.
class PlannedFiles final : public host::Files {
 public:
  explicit PlannedFiles(host::NativeDrives& drives) : drives_(drives) {}
  std::unique_ptr<host::InputStream> open_input(const char* dos_path) override {
    return drives_.open_input(dos_path);
  }
  std::unique_ptr<host::OutputStream> create_output(const char* dos_path) override {
    return drives_.host_path_for_create(dos_path) ? discarding_output() : nullptr;
  }

 private:
  host::NativeDrives& drives_;
};

// What the conversion of one return came to.
class Tally final : public convert::PassObserver {
 public:
  void on_form(int, std::optional<int> entry) override { forms += entry ? 1 : 0; }
  void on_line(const convert::LineDecision& decision, convert::RecordBytes,
               convert::RecordBytes) override {
    lines += decision.fate == convert::LineFate::written ? 1 : 0;
  }
  void on_fault(const Fault& caught) override { fault = caught; }

  int forms = 0;
  int lines = 0;
  Fault fault;
};

struct Row {
  std::string dos_name;
  std::string dos_path;
  std::optional<std::string> host_path;
  std::string dos_path_1989;
  std::optional<std::string> host_path_1989;
  int exit_code = 0;
  Fault fault;
  std::string verdict;
  int forms = 0;
  int lines = 0;
};

std::string counted(int count, const std::string& what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// The verdict, in retconvert's own words for a failure.
std::string verdict_of(const Tally& tally) {
  if (!tally.fault) {
    return "converted with " + counted(tally.forms, "form") + " and " +
           counted(tally.lines, "line");
  }
  if (tally.fault.kind == Fault::Kind::damaged) {
    return "damaged: " + convert::describe_damage(tally.fault);
  }
  return driver::meaning_of(tally.fault);
}

void put_optional(driver::JsonWriter& json, const char* key,
                  const std::optional<std::string>& value) {
  json.key(key);
  if (value) {
    json.string(*value);
  } else {
    json.null();
  }
}

void tell_row(const Row& row, std::ostream& out) {
  out << shown(row.dos_path) << " (" << shown(row.host_path.value_or("no host file")) << ") -> "
      << shown(row.dos_path_1989) << " (" << shown(row.host_path_1989.value_or("cannot be created"))
      << "): " << shown(row.verdict) << "\n";
}

// A row in the keys of the converter's report, so that a plan and the run
// after it can be held line against line.
void put_row(const Row& row, driver::JsonWriter& json) {
  json.begin_object().field("dos_name", row.dos_name).field("dos_path", row.dos_path);
  put_optional(json, "host_path", row.host_path);
  json.field("dos_path_1989", row.dos_path_1989);
  put_optional(json, "host_path_1989", row.host_path_1989);
  json.field("result", row.exit_code).field("meaning", driver::meaning_of(row.fault));
  driver::put_damage(json, row.fault);
  const bool converted = row.exit_code == 0;
  json.field("forms", converted ? row.forms : 0).field("lines", converted ? row.lines : 0);
  json.end_object();
}

struct Totals {
  int files = 0;
  int converted = 0;
  int refused = 0;  // damaged 1988 returns
  int failed = 0;   // the others that do not convert
};

// The totals in the keys of the report's last line.
void put_totals(driver::JsonWriter& json, const Totals& totals, int exit_code) {
  json.key("totals")
      .begin_object()
      .field("files", totals.files)
      .field("converted", totals.converted)
      .field("refused", totals.refused)
      .field("failed", totals.failed)
      .field("exit_code", exit_code)
      .end_object();
}

// The rows of the screen that convert wrote, as it would show them.
std::vector<std::string> screen_lines(const host::MemoryMachine& pc) {
  std::vector<std::string> lines;
  for (int row_number = 0; row_number <= console::kLastRow; ++row_number) {
    std::string row = pc.row(row_number);
    const std::size_t start = row.find_first_not_of(' ');
    if (start != std::string::npos) lines.push_back(row.substr(start));
  }
  return lines;
}

// The last value of a directory option (-A or -C) as it was typed; retconvert
// takes the last, in any case of its letter.
std::optional<std::string> option_value(const std::vector<std::string>& args, char letter) {
  std::optional<std::string> value;
  for (const std::string& arg : args) {
    if (arg.size() >= 2 && arg[0] == '-' && host::to_upper(arg[1]) == letter) value = arg.substr(2);
  }
  return value;
}

// The components of a typed path, as DOS splits it.
std::vector<std::string> typed_components(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  const std::size_t start = path.size() >= 2 && path[1] == ':' ? 2 : 0;
  for (std::size_t i = start; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part.push_back(path[i]);
    }
  }
  return parts;
}

// Why a folder is refused: the mistake as one word, and in words.
struct Refusal {
  std::string reason;
  std::string meaning;
};

// Why the drive of `letter` does not exist: it is not mapped, or what maps
// it names no folder.
Refusal why_no_drive(char letter) {
  const std::string variable = std::string("CONVERT_DRIVE_") + letter;
  const char* dir = std::getenv(variable.c_str());
  const std::string drive = std::string(1, letter) + ":";
  if (dir == nullptr) {
    // Where a letter may be the computer's own drive, it is not one either.
    const std::string what = host::kHostHasDriveLetters
                                 ? " is no drive of this computer and not mapped to a folder"
                                 : " is not mapped to a host folder";
    return {"drive_not_mapped",
            "drive " + drive + what + ": set " + variable + " to the folder that stands for it"};
  }
  const std::string named = dir;
  if (!named.empty() && named[0] == '~') {
    return {"tilde_in_quotes", variable + " is \"" + named +
                                   "\": a ~ inside quotes is not your home folder; write $HOME" +
                                   named.substr(1) + ", or leave the ~ outside the quotes"};
  }
  const int reaching = error_reaching(named);
  const int error = reaching != 0 ? reaching : ENOTDIR;
  return {"drive_folder_missing", variable + " maps drive " + drive + " to " + named +
                                      ", which is no folder: " + std::strerror(error)};
}

// Why retconvert finds no folder at the DOS path `typed` of option -`letter`:
// which of the usual mistakes it is; nothing when none is seen.
Refusal why_refused(host::NativeDrives& drives, const std::string& typed, char letter) {
  const std::string option = std::string("-") + letter;
  if (typed.size() > 69) {
    return {"too_long", option + " holds " + std::to_string(typed.size()) +
                            " characters; a DOS path holds at most 69"};
  }
  const std::optional<host::DosPath> path = drives.canonical(host::to_upper(typed).c_str());
  if (!path) {
    const char drive = typed.size() >= 2 && typed[1] == ':'
                           ? host::to_upper(typed[0])
                           : static_cast<char>('A' + drives.current_drive());
    if (const std::optional<std::string> lost = drives.lost_current_directory(drive)) {
      return {"current_directory_gone", std::string("the current directory of drive ") + drive +
                                            ": (" + *lost + ") is no folder now: start " + option +
                                            " at the drive's root, as " + option + drive + ":\\"};
    }
    return {"no_drive_letter", typed + " begins with no drive letter"};
  }
  const std::string root = std::string(1, path->drive) + ":\\";
  const std::optional<std::string> root_host = drives.host_path(root.c_str());
  if (!root_host) return why_no_drive(path->drive);
  if (!typed.empty() && typed[0] == '/') {
    return {"host_path", typed + " is a host path, which retconvert reads as " +
                             host::dos_path_text(*path) + " on drive " + path->drive + ": (" +
                             *root_host + "); map a drive to it, as CONVERT_DRIVE_" + letter + "=" +
                             typed + " with " + option + letter + ":"};
  }
  // The typed names follow the drive's current directory when the path
  // starts there, not at a root.
  const std::vector<std::string> parts = typed_components(typed);
  const std::size_t after_drive = typed.size() >= 2 && typed[1] == ':' ? 2 : 0;
  const bool from_root =
      typed.size() > after_drive && (typed[after_drive] == '\\' || typed[after_drive] == '/');
  const std::optional<host::DosPath> current =
      drives.canonical((std::string(1, path->drive) + ":").c_str());
  const std::size_t typed_from = from_root || !current ? 0 : current->components.size();
  host::DosPath prefix{path->drive, {}};
  for (std::size_t i = 0; i < path->components.size(); ++i) {
    host::DosPath next = prefix;
    next.components.push_back(path->components[i]);
    if (drives.host_path(host::dos_path_text(next).c_str())) {
      prefix = next;
      continue;
    }
    const std::string where = host::dos_path_text(prefix);
    const std::optional<std::string> host_dir = drives.host_path(where.c_str());
    // Dots and doubled dots make the typed names no guide.
    if (!host_dir || typed_from + parts.size() != path->components.size() || i < typed_from) {
      break;
    }
    const std::string& part = parts[i - typed_from];
    const std::vector<std::string> names = names_in(*host_dir).value_or(std::vector<std::string>{});
    const std::vector<std::string> dos_names = host::assign_dos_names(names);
    for (std::size_t name_index = 0; name_index < names.size(); ++name_index) {
      if (host::to_upper(names[name_index]) != host::to_upper(part)) continue;
      host::DosPath alias = prefix;
      alias.components.push_back(dos_names[name_index]);
      const std::string alias_text = host::dos_path_text(alias);
      if (!drives.host_path(alias_text.c_str())) break;
      if (!is_directory(*host_dir + "/" + names[name_index])) {
        return {"not_a_folder",
                alias_text + " (" + names[name_index] + ") is a file, not a folder"};
      }
      return {"long_name", names[name_index] + " is " + alias_text +
                               ": a long folder name is typed as its DOS name, " + option +
                               alias_text};
    }
    return {"no_such_folder",
            "there is no folder " + path->components[i] + " in " + where + " (" + *host_dir + ")"};
  }
  return {};
}

// Why retconvert would stop at its command line: the lines of its screen,
// and for a refused folder which mistake it is, for the screen has one line
// for every way a folder is refused.
void tell_stop(host::NativeDrives& drives, const std::vector<std::string>& convert_args,
               ExitCode stop, const std::vector<std::string>& lines, bool json, std::ostream& out,
               std::ostream& errors) {
  Refusal refusal;
  if (stop == ExitCode::invalid_input_dir || stop == ExitCode::invalid_output_dir) {
    const char letter = stop == ExitCode::invalid_input_dir ? 'A' : 'C';
    refusal = why_refused(drives, option_value(convert_args, letter).value_or(""), letter);
  }
  if (json) {
    driver::JsonWriter report;
    report.begin_object().format("retfile-plan", kPlanFormat).key("stopped").begin_array();
    for (const std::string& line : lines) report.string(line);
    report.end_array();
    put_totals(report, {}, static_cast<int>(stop));
    if (!refusal.reason.empty()) {
      report.field("reason", refusal.reason).field("meaning", refusal.meaning);
    }
    report.end_object();
    out << report.text() << "\n";
    return;
  }
  errors << "retfile: retconvert would stop at its command line with exit code "
         << static_cast<int>(stop) << ":\n";
  for (const std::string& line : lines) errors << "  " << shown(line) << "\n";
  if (!refusal.meaning.empty()) errors << "retfile: " << shown(refusal.meaning) << "\n";
}

}  // namespace

int plan_batch(host::NativeDrives& drives, const std::vector<std::string>& convert_args, bool json,
               std::ostream& out, std::ostream& errors) {
  // The plan never takes the terminal: retconvert's own quiet option comes
  // first, and -1 after it gives back the default option that -! also sets,
  // so that the user's options mean what they mean to convert.
  std::vector<std::string> words = {"retconvert", "-!", "-1"};
  words.insert(words.end(), convert_args.begin(), convert_args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // A keyboard and a screen that nobody sees.
  host::MemoryMachine pc;
  driver::Session session(drives, pc, pc);
  if (const std::optional<ExitCode> stop =
          driver::start_run(session, static_cast<int>(words.size()), argv.data())) {
    tell_stop(drives, convert_args, *stop, screen_lines(pc), json, out, errors);
    return 1;
  }

  PlannedFiles files(drives);
  convert::Converter converter(files, session.console, session.options);
  driver::JsonWriter report;
  if (json) report.begin_object().format("retfile-plan", kPlanFormat).key("files").begin_array();
  int returns = 0;
  int refused = 0;
  int failed = 0;
  const ExitCode last = driver::for_each_return(session, [&](const driver::BatchFile& file) {
    Tally tally;
    const ExitCode result = converter.convert(file.input, file.output, {.observer = &tally});
    Row row;
    row.dos_name = file.found_name;
    row.dos_path = file.input.text;
    row.host_path = drives.host_path(file.input.text);
    row.dos_path_1989 = file.output.text;
    row.host_path_1989 = drives.host_path_for_create(file.output.text);
    row.exit_code = static_cast<int>(result);
    row.fault = tally.fault;
    row.verdict = verdict_of(tally);
    row.forms = tally.forms;
    row.lines = tally.lines;
    ++returns;
    if (tally.fault.kind == Fault::Kind::damaged) {
      ++refused;
    } else if (result != ExitCode::converted) {
      ++failed;
    }
    if (json) {
      put_row(row, report);
    } else {
      tell_row(row, out);
    }
    return result;
  });
  const int exit_code = static_cast<int>(last);
  const int converted = returns - refused - failed;
  if (json) {
    report.end_array();
    put_totals(report, {returns, converted, refused, failed}, exit_code);
    report.end_object();
    out << report.text() << "\n";
  } else {
    out << returns << (returns == 1 ? " return: " : " returns: ") << converted << " would convert, "
        << refused + failed << " would fail; retconvert would end with exit code " << exit_code
        << ".\n";
  }
  return converted == returns ? 0 : 1;
}

}  // namespace retfile
