// The DOS drives as host directories: which directory stands for each drive
// letter, how a DOS path finds its host file, and how a host directory looks
// as a DOS directory. Nothing outside a drive's directory is ever reached
// through it: every directory is held by a descriptor, opened once from the
// drive's root one name at a time without following a link, and a
// symbolic link is followed only to a target found the same way.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/pc/dos_name.h"

namespace host {

enum class EntryKind : std::uint8_t { file, directory, other };

// What a name in a host directory is, a symbolic link not followed.
struct HostStat {
  bool link = false;
  EntryKind kind = EntryKind::other;
  unsigned mode = 0;  // the permission bits, setuid, setgid and sticky included
  unsigned owner = 0;
  unsigned group = 0;
};

// The drive map's own calls on the host's directories, all relative to a
// directory handle. Each host implements them with its own handles; a test
// can stand in a tree in memory.
class DirectoryFiles {
 public:
  virtual ~DirectoryFiles() = default;
  // The directory that stands for a drive, and its real path; no value when
  // it is not a directory.
  struct Root {
    int dir = -1;
    std::string path;
  };
  virtual std::optional<Root> open_root(const std::string& host_dir) = 0;
  // The directory `name` right inside `dir`, never through a symbolic link;
  // -1 when there is none.
  virtual int open_directory(int dir, const std::string& name) = 0;
  virtual void close_directory(int dir) = 0;
  // Every name in `dir` but "." and "..", in no particular order.
  virtual std::vector<std::string> read_names(int dir) = 0;
  virtual std::optional<HostStat> stat_entry(int dir, const std::string& name) = 0;
  // The target of the symbolic link `name` in `dir`, as it is written.
  virtual std::optional<std::string> read_link(int dir, const std::string& name) = 0;
  // The path by which `dir` is reached now, after any rename since it was
  // opened; nothing when it has no name now (it was removed) or the host
  // cannot tell.
  virtual std::optional<std::string> current_path(int dir) = 0;
  // The host's own drive of `letter`: its root and the host's current
  // directory on it; nothing where the host has no drive of that letter
  // (Linux has none).
  struct HostDrive {
    std::string root;                  // as open_root takes it
    std::vector<std::string> current;  // host names from the root down
    std::string current_path;          // the same, as open_root takes it
  };
  virtual std::optional<HostDrive> host_drive(char /*letter*/) { return std::nullopt; }
};

struct DosEntry {
  std::string dos_name;
  std::string host_name;  // its name in the directory it is listed in
  // Where it really is: a descriptor of its directory, held by the drive
  // map for the whole run, and its name there ("." for a drive's root).
  // Through a symbolic link, its target's.
  int dir = -1;
  std::string name;
  EntryKind kind = EntryKind::other;
  bool read_only = false;
  unsigned mode = 0;
  unsigned owner = 0;
  unsigned group = 0;
};

// Where a new file of a DOS path goes: its directory, the host name that an
// existing file of that DOS name has (or the DOS name for a new one), and the
// existing entry if there is one.
struct CreateTarget {
  int dir = -1;
  std::string dos_name;
  std::string host_name;
  std::optional<DosEntry> existing;
};

class DriveMap {
 public:
  explicit DriveMap(std::unique_ptr<DirectoryFiles> files);
  ~DriveMap();
  DriveMap(const DriveMap&) = delete;
  DriveMap& operator=(const DriveMap&) = delete;

  // Maps a drive letter to a host directory, its current directory the
  // root; false when the directory does not exist, and the drive then does
  // not exist either.
  bool map_drive(char letter, const std::string& host_dir);
  void unmap_drive(char letter);
  // Whether the drive exists: one mapped, or else the host's own drive of
  // that letter, mapped the first time it is asked for (a letter once
  // mapped or refused is never the host's).
  bool has_drive(char letter);
  // Whether the drive is mapped now, without looking for the host's own.
  bool is_mapped(char letter) const;

  // The drive of a path without a drive letter.
  char current_drive() const { return current_drive_; }
  void set_current_drive(char letter);
  // The current directory of a drive as DOS gives it: its DOS names from
  // the root, joined by '\\', without the root's own separator.
  std::string current_directory(char letter) const;
  // The host path of the host's own current directory of a drive when it is
  // no folder now: the drive then has no current directory, and only a path
  // from its root leads anywhere on it.
  std::optional<std::string> lost_current_directory(char letter) const;
  // A DOS path made canonical on these drives: one without a drive is on
  // the current drive, one that does not start at a root starts at its
  // drive's current directory; nothing when that is lost.
  std::optional<DosPath> parse(std::string_view dos_path);

  // Visits the entries of a directory held by the map, as DOS shows them,
  // in order of DOS name: hidden names and links that lead outside the
  // drive left out. Each directory is read once and then kept, as DOS keeps
  // what it has read of a disk; files this program writes are added as they
  // are.
  void for_each_entry(int dir, const std::function<void(const DosEntry&)>& visit);

  // Tells the kept listing of `dir` that the file of `dos_name` has just
  // been written there under `host_name`.
  void note_written(int dir, const std::string& dos_name, const std::string& host_name);

  // An existing file or directory (the root included) named by a DOS path.
  std::optional<DosEntry> resolve(std::string_view dos_path);

  // The directory part of a search pattern and its last component.
  struct SearchTarget {
    int dir = -1;
    std::string pattern;
  };
  std::optional<SearchTarget> resolve_search(std::string_view dos_pattern);

  std::optional<CreateTarget> resolve_for_create(std::string_view dos_path);

  // The host path of `name` in a directory held by the map, from the real
  // path of its drive; "." is the directory itself. Nothing for a
  // directory the map does not hold.
  std::optional<std::string> host_path(int dir, const std::string& name) const;

  static constexpr char kCurrentDrive = 'C';
  // The longest current directory kept, without its drive and root: DOS
  // holds 63 characters, but a path is at most 69, and the drive, its
  // root, a separator and a name of 12 must still fit after it, so that a
  // batch started there without options finds its returns.
  static constexpr std::size_t kMaxCurrentDirectory = 69 - 3 - 1 - 12;

 private:
  struct Listed;
  struct Listing;
  struct Directory;
  struct Drive;
  struct Found;
  struct LinkWalk;

  Directory* open_path(Drive& drive, const std::vector<std::string>& host_path);
  Directory* walk(char drive, const std::vector<std::string>& dos_components);
  Directory* enter(const DosEntry& entry);
  std::optional<Found> follow_link(Directory& dir, const std::string& name);
  bool take_target(Drive& drive, LinkWalk& walk);
  std::optional<Found> walk_parts(Drive& drive, LinkWalk& walk);
  std::optional<Found> directory_reached(Drive& drive, std::vector<std::string> at);
  std::optional<DosEntry> entry_for(Directory& dir, const std::string& host_name);
  Listing& listing_of(Directory& dir);
  std::unique_ptr<Listing> read_listing(Directory& dir);
  void map_host_drive(char letter);
  bool set_current_directory(char letter, const std::vector<std::string>& host_path);
  std::optional<DosEntry> find_named(Directory& dir, const std::string& dos_name);

  std::unique_ptr<DirectoryFiles> files_;
  std::array<std::unique_ptr<Drive>, 26> drives_;
  // Letters mapped or refused once: never the host's own drive after.
  std::array<bool, 26> settled_{};
  char current_drive_ = kCurrentDrive;
  CurrentDirectories current_directories_;
  std::array<std::optional<std::string>, 26> lost_current_;
  // Every directory held, by its descriptor.
  std::map<int, Directory*> by_descriptor_;
};

}  // namespace host
