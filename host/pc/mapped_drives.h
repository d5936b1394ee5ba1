// The DOS drives of a host whose drives are host directories: any letter X:
// through CONVERT_DRIVE_X, and otherwise C: the working directory (Linux) or
// each letter the host's own drive of that letter, with its current
// directory (Windows). All but the files themselves, which each host opens
// its own way.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/pc/drive_map.h"

namespace host {

class MappedDrives : public Drives {
 public:
  // `working_dir` is the host's current directory; empty when it has none.
  // `own_drive` is the letter of the host's own drive that holds it, or 0
  // where the host has no drive letters of its own or the working
  // directory is on none: C: is then the working directory.
  MappedDrives(std::unique_ptr<DirectoryFiles> files, const std::string& working_dir,
               char own_drive = 0);

  int current_drive() override;
  bool current_directory(int drive, char* out, std::size_t size) override;
  bool path_exists(const char* dos_path) override;
  std::string truename(const char* dos_path) override;
  std::unique_ptr<FileSearch> find_files(const char* pattern) override;

  // Where an existing file or directory of a DOS path really is on the
  // host; nothing when there is none.
  std::optional<std::string> host_path(const char* dos_path);
  // The canonical form of a DOS path, as truename writes it: on the current
  // drive when it names none, from its drive's current directory when it
  // does not start at a root. No value when its drive is not a letter.
  std::optional<DosPath> canonical(const char* dos_path) { return drives_.parse(dos_path); }
  // The host path of a drive's current directory that is no folder now; a
  // path on that drive then leads anywhere only from its root.
  std::optional<std::string> lost_current_directory(char letter) {
    return drives_.has_drive(letter) ? drives_.lost_current_directory(letter) : std::nullopt;
  }
  // Whether the drive of a DOS path is in use: mapped by a setting, or the
  // host's own drive that a path has named. Nothing is looked for.
  bool drive_in_use(const char* dos_path) const;

 protected:
  // The regular file a DOS path names; nothing for anything else.
  std::optional<DosEntry> file_to_read(const char* dos_path);
  // Where a new file of a DOS path goes; nothing when it may not, as for a
  // read-only 1989 return, which is left alone as DOS would.
  std::optional<CreateTarget> target_for_create(const char* dos_path);
  DriveMap& drive_map() { return drives_; }
  // The host's directory calls that the drive map was given.
  DirectoryFiles& directory_files() { return *files_; }

 private:
  DirectoryFiles* files_;  // owned by the drive map
  DriveMap drives_;
};

}  // namespace host
