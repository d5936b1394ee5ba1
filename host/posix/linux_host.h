// The PC services on Linux: drives are host directories (C: the working
// directory unless mapped otherwise, any letter X: through CONVERT_DRIVE_X),
// return files are host files, the keyboard is standard input and the
// BIOS screen is shown on standard output. New 1989 returns wait in a group
// to be flushed together unless CONVERT_GROUP_COMMIT is "0". CONVERT_REPORT
// names the file of the batch's report ("-" for standard error, /dev/fd/N a
// descriptor), appended to when CONVERT_REPORT_APPEND is "1".
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "host/pc/drive_map.h"
#include "host/pc/mapped_drives.h"
#include "host/pc/rendered_screen.h"
#include "host/posix/directory_files.h"
#include "host/posix/file_streams.h"
#include "host/posix/renderer.h"
#include "host/posix/unnamed_files.h"

namespace host {

// Where a folder's name ends in a host path.
inline constexpr std::string_view kHostPathSeparators = "/";
// Whether a drive letter that no setting maps may be a drive of the host's
// own: not here, where every drive is a folder.
inline constexpr bool kHostHasDriveLetters = false;

// The drives alone, without the keyboard and the screen: what a tool that
// looks at a batch without running it needs.
class LinuxDrives : public MappedDrives, public OutputGroup {
 public:
  LinuxDrives();

  std::unique_ptr<InputStream> open_input(const char* dos_path) override;
  std::unique_ptr<OutputStream> create_output(const char* dos_path) override;
  long handed_on() const override;
  bool due() const override;
  WaitingOutcome place_waiting() override;
  void on_placed(std::function<void(int)> placed) override;
  void told() override;
  WaitingOutcome cut_short() override;
  int processors() const override;
  std::vector<std::thread> start_threads(int count, const std::function<void(int)>& work) override;

  // Where create_output would put the file of a DOS path, without creating
  // it; nothing when it would refuse. A disk that fills is not foreseen.
  std::optional<std::string> host_path_for_create(const char* dos_path);

 protected:
  // Throws away the new returns still waiting to be put in place, named
  // temporary files and all; none is put in place from then on.
  void throw_away_waiting() { group_.reset(); }

 private:
  std::set<int> cleaned_directories_;  // descriptors the drive map holds
  // Null where the limit of open files leaves no room for the files made
  // ahead beside a whole group, or where the returns are put in place one
  // by one.
  std::unique_ptr<UnnamedFiles> made_ahead_;
  std::unique_ptr<CommitGroup> group_;  // null when files are put in place one by one
};

class LinuxHost final : public LinuxDrives,
                        public Keyboard,
                        public RenderedScreen,
                        public ReportSink {
 public:
  LinuxHost();
  ~LinuxHost() override;

  // Where the batch's report goes: null when none was asked for, or when
  // the file cannot be opened and the batch runs without one.
  ReportSink* report() { return report_fd_ >= 0 ? this : nullptr; }
  void write_line(std::string_view line) override;
  std::optional<std::string> host_path(const char* dos_path) override {
    return LinuxDrives::host_path(dos_path);
  }
  std::optional<std::string> working_directory() override;

  bool key_waiting() override;
  std::uint8_t read_key() override;

  // DOS 4Ch: shows the screen's last state and ends the process with `code`
  // (the low eight bits are kept).
  [[noreturn]] void exit(int code);

 private:
  int pending_key_ = -1;
  int report_fd_ = -1;
  std::string report_name_;
};

}  // namespace host
