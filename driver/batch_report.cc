#include "driver/batch_report.h"

#include <optional>

namespace driver {
namespace {

// Each line names the report and the version of its keys, for runs that
// append to one file may be of different versions; last on the line, so
// that a line begins as it always did ({"dos_name": or {"files":).
constexpr const char* kReportFormat = "retconvert-report";
constexpr int kReportVersion = 1;

void put_host_path(JsonWriter& json, const char* key, const std::optional<std::string>& path) {
  json.key(key);
  if (path) {
    json.string(*path);
  } else {
    json.null();
  }
}

}  // namespace

std::string meaning_of(const convert::Fault& fault) {
  if (!fault) return "converted";
  std::string words = convert::report_of(fault).message;
  if (!words.empty() && words.back() == ':') words.pop_back();
  if (!words.empty() && words[0] >= 'A' && words[0] <= 'Z') words[0] += 'a' - 'A';
  return words;
}

DamageData damage_data(const convert::Fault& fault) {
  return {convert::damage_condition(fault.damage), fault.record, fault.offset,
          convert::damage_words(fault)};
}

void put_damage(JsonWriter& json, const DamageData& damage, std::string_view key) {
  json.key(key)
      .begin_object()
      .field("condition", damage.condition)
      .field("record", damage.record)
      .field("offset", damage.offset)
      .field("text", damage.text)
      .end_object();
}

void put_damage(JsonWriter& json, const convert::Fault& fault) {
  if (fault.kind == convert::Fault::Kind::damaged) put_damage(json, damage_data(fault));
}

void BatchReport::file(const SettledFile& file) {
  if (watcher_ != nullptr) watcher_->file(file);
  if (sink_ == nullptr) return;
  ++files_;
  if (file.result == convert::ExitCode::converted) {
    ++converted_;
  } else if (file.fault.kind == convert::Fault::Kind::damaged) {
    ++refused_;
  } else {
    ++failed_;
  }
  json_.clear();
  json_.begin_object().field("dos_name", file.found_name).field("dos_path", file.input_path);
  put_host_path(json_, "host_path", sink_->host_path(file.input_path.c_str()));
  json_.field("dos_path_1989", file.output_path);
  put_host_path(json_, "host_path_1989", sink_->host_path(file.output_path.c_str()));
  json_.field("result", static_cast<int>(file.result)).field("meaning", meaning_of(file.fault));
  if (file.fault.kind == convert::Fault::Kind::damaged) {
    // Scripts read "damage" as the sentence; it stays so beside the data.
    json_.field("damage", convert::describe_damage(file.fault));
    put_damage(json_, damage_data(file.fault), "damage_detail");
  }
  json_.field("forms", file.carried.forms)
      .field("lines", file.carried.lines)
      .format(kReportFormat, kReportVersion)
      .end_object();
  sink_->write_line(json_.text());
}

void BatchReport::totals(convert::ExitCode exit_code) {
  if (watcher_ != nullptr) watcher_->totals(exit_code);
  if (sink_ == nullptr) return;
  json_.clear();
  json_.begin_object()
      .field("files", files_)
      .field("converted", converted_)
      .field("refused", refused_)
      .field("failed", failed_)
      .field("exit_code", static_cast<int>(exit_code));
  // Which run this line ends, among many that share one report: where it
  // ran and the host directory of each of its drives.
  put_host_path(json_, "directory", sink_->working_directory());
  json_.key("drives").begin_object();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char root[] = {letter, ':', '\\', '\0'};
    if (const std::optional<std::string> dir = sink_->host_path(root)) {
      json_.field(std::string_view(root, 1), *dir);
    }
  }
  json_.end_object().format(kReportFormat, kReportVersion).end_object();
  sink_->write_line(json_.text());
}

}  // namespace driver
