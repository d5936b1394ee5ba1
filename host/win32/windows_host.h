// The PC services on Windows: a drive letter is that Windows drive, with
// its own current directory, the current drive the working directory's;
// CONVERT_DRIVE_X makes a letter a folder, as on Linux (one that names the
// working directory makes X: the current drive); return files are host
// files, the keyboard is the console or standard input, and the BIOS screen
// is shown on standard output: drawn on a console, plain lines elsewhere.
// CONVERT_REPORT names the file of the batch's report ("-" for standard
// error), appended to when CONVERT_REPORT_APPEND is "1";
// CONVERT_GROUP_COMMIT is checked as on Linux.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/pc/commit_group.h"
#include "host/pc/mapped_drives.h"
#include "host/pc/rendered_screen.h"

namespace host {

// Where a folder's name ends in a host path.
inline constexpr std::string_view kHostPathSeparators = "/\\:";
// Whether a drive letter that no setting maps may be a drive of the host's
// own: here it is the Windows drive of that letter.
inline constexpr bool kHostHasDriveLetters = true;

class WindowsDirectoryFiles;

// The drives alone, without the keyboard and the screen. New 1989 returns
// wait in a group to be flushed and put in place together, as on Linux,
// unless CONVERT_GROUP_COMMIT is "0".
class WindowsDrives : public MappedDrives, public OutputGroup {
 public:
  WindowsDrives();

  std::unique_ptr<InputStream> open_input(const char* dos_path) override;
  std::unique_ptr<OutputStream> create_output(const char* dos_path) override;
  long handed_on() const override { return group_ ? group_->handed_on() : 0; }
  bool due() const override { return group_ && group_->due(); }
  WaitingOutcome place_waiting() override { return group_ ? group_->commit() : WaitingOutcome{}; }
  void on_placed(std::function<void(int)> placed) override {
    if (group_) group_->on_placed(std::move(placed));
  }
  void told() override;
  WaitingOutcome cut_short() override { return group_ ? group_->cut_short() : WaitingOutcome{}; }
  int processors() const override;

  // Where create_output would put the file of a DOS path, without creating
  // it; nothing when it would refuse.
  std::optional<std::string> host_path_for_create(const char* dos_path);

 private:
  WindowsDirectoryFiles& directories();

  std::unique_ptr<CommitGroup> group_;  // null when files are put in place one by one
  std::set<int> cleaned_directories_;   // directories the drive map holds
};

class WindowsHost final : public WindowsDrives,
                          public Keyboard,
                          public RenderedScreen,
                          public ReportSink {
 public:
  WindowsHost();
  ~WindowsHost() override;
  WindowsHost(const WindowsHost&) = delete;
  WindowsHost& operator=(const WindowsHost&) = delete;

  ReportSink* report() { return report_ != nullptr ? this : nullptr; }
  void write_line(std::string_view line) override;
  // Only on the drives in use: the report's list of drives touches no
  // Windows drive the run did not (an empty floppy drive, a network one).
  std::optional<std::string> host_path(const char* dos_path) override {
    if (!drive_in_use(dos_path)) return std::nullopt;
    return WindowsDrives::host_path(dos_path);
  }
  std::optional<std::string> working_directory() override;

  bool key_waiting() override;
  std::uint8_t read_key() override;

  // DOS 4Ch: shows the screen's last state and ends the process with `code`
  // (the low eight bits are kept).
  [[noreturn]] void exit(int code);

 private:
  int pending_key_ = -1;
  void* report_ = nullptr;
  bool report_is_stderr_ = false;
  bool report_appends_ = false;
  std::string report_name_;
};

// The arguments of wmain in UTF-8, for the DOS command line.
class Utf8Arguments {
 public:
  Utf8Arguments(int argc, wchar_t** argv);
  int argc() const { return static_cast<int>(pointers_.size()) - 1; }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> arguments_;
  std::vector<char*> pointers_;
};

}  // namespace host
