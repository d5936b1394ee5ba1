#include "driver/batch_report.h"

#include <optional>

namespace driver {
namespace {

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

void put_damage(JsonWriter& json, const convert::Fault& fault) {
  if (fault.kind != convert::Fault::Kind::damaged) return;
  json.key("damage")
      .begin_object()
      .field("condition", convert::damage_condition(fault.damage))
      .field("record", fault.record)
      .field("offset", fault.offset)
      .field("text", convert::damage_words(fault))
      .end_object();
}

void BatchReport::file(const SettledFile& file) {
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
    json_.field("damage", convert::describe_damage(file.fault));
  }
  json_.field("forms", file.carried.forms).field("lines", file.carried.lines).end_object();
  sink_->write_line(json_.text());
}

void BatchReport::totals(convert::ExitCode exit_code) {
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
  json_.end_object().end_object();
  sink_->write_line(json_.text());
}

}  // namespace driver
