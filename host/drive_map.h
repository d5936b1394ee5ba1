// The DOS drives as host directories: which directory stands for each drive
// letter, how a DOS path finds its host file, and how a host directory looks
// as a DOS directory. Nothing outside a drive's directory is ever reached
// through it, a symbolic link that leads outside included.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum class EntryKind { file, directory, other };

struct DosEntry {
  std::string dos_name;
  std::string host_name;  // the name in its host directory
  std::string host_path;  // the path to open: through a symbolic link, its target
  EntryKind kind = EntryKind::other;
  bool read_only = false;
  std::uint32_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970
  unsigned mode = 0;
};

// Where a new file of a DOS path goes: its directory, the host name that an
// existing file of that DOS name has (or the DOS name for a new one), and the
// existing entry if there is one.
struct CreateTarget {
  std::string host_dir;
  std::string dos_name;
  std::string host_name;
  std::optional<DosEntry> existing;
};

class DriveMap {
 public:
  // Maps a drive letter to a host directory; false when the directory does
  // not exist, and the drive then does not exist either.
  bool map_drive(char letter, const std::string& host_dir);
  void unmap_drive(char letter);
  bool has_drive(char letter) const;

  // The entries of a host directory of `drive` as DOS shows them, sorted by
  // DOS name: hidden names and links that lead outside the drive left out.
  // Each directory is read once and then kept, as DOS keeps what it has
  // read of a disk; files this program writes are added as they are.
  const std::vector<DosEntry>& list(char drive, const std::string& host_dir);

  // Tells the kept listing of `host_dir` that the file of `dos_name` has
  // just been written there under `host_name`.
  void note_written(const std::string& host_dir, const std::string& dos_name,
                    const std::string& host_name);

  // An existing file or directory (the root included) named by a DOS path.
  std::optional<DosEntry> resolve(std::string_view dos_path);

  // The directory part of a search pattern and its last component.
  struct SearchTarget {
    char drive;
    std::string host_dir;
    std::string pattern;
  };
  std::optional<SearchTarget> resolve_search(std::string_view dos_pattern);

  std::optional<CreateTarget> resolve_for_create(std::string_view dos_path);

  static constexpr char kCurrentDrive = 'C';

 private:
  std::optional<std::string> walk(char drive, const std::vector<std::string>& components);
  bool inside_drive(char drive, const std::string& real_path) const;
  std::vector<DosEntry> read_listing(char drive, const std::string& host_dir) const;
  std::optional<DosEntry> entry_for(char drive, const std::string& host_dir,
                                    const std::string& host_name) const;

  std::array<std::string, 26> roots_{};
  // Listings read so far, by drive letter and host directory.
  std::map<std::pair<char, std::string>, std::vector<DosEntry>> listings_;
};

}  // namespace host
