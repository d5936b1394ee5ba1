// The whole run: start-up, the command line, then every matching 1988 return
// converted in turn. The result of the last one is the exit code.
#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <string>

#include "convert/convert_return.h"
#include "driver/options.h"
#include "host/host.h"

namespace driver {

class BatchWatcher;

// Which result the batch ends with: the last file's, as DOS has it, or,
// for scripts that must know whether any file failed, the last failure's
// (0 when none failed).
enum class ExitRule { last_file, last_failure };

// The whole run, its new 1989 returns put in place through `outputs`; each
// file's fate, and the end, are told to `report` and to `watcher` when
// there are.
int run_convert(host::Drives& drives, host::OutputGroup& outputs, host::Keyboard& keyboard,
                host::Screen& screen, int argc, char** argv, host::ReportSink* report = nullptr,
                ExitRule exit_rule = ExitRule::last_file, BatchWatcher* watcher = nullptr);

// The same on drives that are their own OutputGroup, as every host's are.
template <typename HostDrives>
requires std::derived_from<HostDrives, host::Drives> &&
    std::derived_from<HostDrives, host::OutputGroup>
int run_convert(HostDrives& drives, host::Keyboard& keyboard, host::Screen& screen, int argc,
                char** argv, host::ReportSink* report = nullptr,
                ExitRule exit_rule = ExitRule::last_file, BatchWatcher* watcher = nullptr) {
  return run_convert(drives, drives, keyboard, screen, argc, argv, report, exit_rule, watcher);
}

// Start-up: the console's row, the default directory, then the command line
// with its checks, its banner and key wait unless quiet, and the search for
// the first 1988 return. Nothing when the batch goes on, or the exit code
// with which the run ends.
std::optional<convert::ExitCode> start_run(Session& session, int argc, char** argv);

// One 1988 return of the batch as the run hands it to the converter.
struct BatchFile {
  const char* found_name = "";  // as the directory search gave it
  convert::ReturnPath input;
  convert::ReturnPath output;
};

// How a batch goes on after each file: which 1989 paths it has taken, by
// their canonical paths, and which files come again before the search goes
// on, by the names the search gave them.
class BatchCourse {
 public:
  virtual ~BatchCourse() = default;
  virtual bool has_written(const std::string& output_id) const = 0;
  virtual void done(const BatchFile& file, const std::string& output_id,
                    convert::ExitCode result) = 0;
  virtual std::optional<std::string> next_redo() = 0;
  // The search has found its last file; files may still come again.
  virtual void search_ended() = 0;
  // The result of the last file, which is the batch's.
  virtual convert::ExitCode last_result() const = 0;
};

// Hands `convert_one` every 1988 return that the search begun by start_run
// finds, in its order, with the paths the run gives it, and gives the result
// of the last. A 1989 path that an earlier file of the batch was converted
// into cannot be opened again.
convert::ExitCode for_each_return(
    Session& session, const std::function<convert::ExitCode(const BatchFile& file)>& convert_one);
// The same, with `course` deciding which paths are taken and which files
// come again.
convert::ExitCode for_each_return(
    Session& session, BatchCourse& course,
    const std::function<convert::ExitCode(const BatchFile& file)>& convert_one);

}  // namespace driver
