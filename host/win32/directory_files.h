// The host's directories as the drive map sees them, through Windows
// directory handles. Each directory is held open for the run without
// letting it be renamed or removed, so that a path built from where it
// really is keeps leading to it; a directory or file reached through a
// link or junction is never taken, and what is opened is held against the
// path it was asked for.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "host/pc/drive_map.h"

namespace host {

class WindowsDirectoryFiles final : public DirectoryFiles {
 public:
  ~WindowsDirectoryFiles() override;

  std::optional<Root> open_root(const std::string& host_dir) override;
  int open_directory(int dir, const std::string& name) override;
  void close_directory(int dir) override;
  std::vector<std::string> read_names(int dir) override;
  std::optional<HostStat> stat_entry(int dir, const std::string& name) override;
  std::optional<std::string> read_link(int, const std::string&) override { return std::nullopt; }
  std::optional<std::string> current_path(int dir) override;
  // The Windows drive of that letter, and its current directory as the
  // Command Prompt keeps one for each drive.
  std::optional<HostDrive> host_drive(char letter) override;

  // Where a held directory really is, as the system gives it; nothing for
  // one not held.
  std::optional<std::wstring> path_of(int dir) const;

 private:
  struct Held {
    void* handle;
    std::wstring path;  // \\?\C:\TAX
  };
  int hold(void* handle, std::wstring path);

  std::map<int, Held> held_;
  int next_ = 1;
};

// Whether a file or directory of these attributes and reparse tag stands
// for another name, as a symbolic link or a junction does, and is never
// followed. Other reparse points are plain files and folders: a cloud
// drive's files not yet downloaded (OneDrive keeps Documents so) or a
// deduplicated volume's.
bool stands_for_another_name(unsigned long attributes, unsigned long reparse_tag);

// The path the system gives for an open handle: \\?\C:\TAX\MYTAX.R88.
std::optional<std::wstring> final_path(void* handle);

// `path` (\\?\C:\TAX\NAME) opened and found to be just there, no link
// between: a handle for `access`, or null.
void* open_in_place(const std::wstring& path, unsigned long access, unsigned long share,
                    bool directory);

}  // namespace host
