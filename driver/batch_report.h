// What a script is told of a batch: a line of JSON for each file once its
// fate is settled, in batch order, and a last line with the totals and the
// exit code. A report without its last line is of a run that did not end.
#pragma once

#include <string>

#include "convert/convert_records.h"
#include "convert/outcome.h"
#include "driver/json_writer.h"
#include "host/host.h"

namespace driver {

// One file of the batch as its fate was settled.
struct SettledFile {
  std::string found_name;  // as the directory search gave it
  std::string input_path;  // the DOS paths of the run
  std::string output_path;
  convert::ExitCode result = convert::ExitCode::converted;
  convert::Fault fault;
  convert::Carried carried;  // nothing unless the 1989 return is in place
};

// The result in words, as the screen gives a failure, without the colon
// that leads to the path: "converted", "cannot open 1988 tax return".
std::string meaning_of(const convert::Fault& fault);

// Where a return is damaged, as data: the rule broken as one word, the
// record and its byte in the file, and the rule in words.
struct DamageData {
  std::string condition;
  int record = -1;
  std::int64_t offset = -1;
  std::string text;
};

DamageData damage_data(const convert::Fault& fault);

// The damage under `key` as {condition, record, offset, text}.
void put_damage(JsonWriter& json, const DamageData& damage, std::string_view key = "damage");
// The same of a refused return; nothing for a return that is not damaged.
void put_damage(JsonWriter& json, const convert::Fault& fault);

// Told what the report is told, as it is: the program draws the batch's
// page from it.
class BatchWatcher {
 public:
  virtual ~BatchWatcher() = default;
  // The batch begins with this conversion option.
  virtual void started(char option_level) = 0;
  virtual void file(const SettledFile& file) = 0;
  virtual void totals(convert::ExitCode exit_code) = 0;
};

// Writes nothing when there is no sink: a run without a report.
class BatchReport {
 public:
  explicit BatchReport(host::ReportSink* sink, BatchWatcher* watcher = nullptr)
      : sink_(sink), watcher_(watcher) {}

  bool wanted() const { return sink_ != nullptr || watcher_ != nullptr; }
  void started(char option_level) {
    if (watcher_ != nullptr) watcher_->started(option_level);
  }
  void file(const SettledFile& file);
  // The last line.
  void totals(convert::ExitCode exit_code);

 private:
  host::ReportSink* sink_;
  BatchWatcher* watcher_;
  JsonWriter json_;
  int files_ = 0;
  int converted_ = 0;
  int refused_ = 0;  // damaged 1988 returns
  int failed_ = 0;
};

}  // namespace driver
