#include "host/pc/drive_map.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <new>

#include "host/pc/dos_name.h"

namespace host {
namespace {

// The permission bit by which the owner may write a file.
constexpr unsigned kOwnerMayWrite = 0200;
// The permission bits, setuid, setgid and sticky.
constexpr unsigned kModeBits = 07777;

}  // namespace

// One entry of a kept listing, in 32 bytes, so that a directory of 100,000
// returns is kept in a few megabytes: its host name is kept apart only when
// it differs from its DOS name, and where a link leads only for a link.
struct DriveMap::Listed {
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  DosName dos_name;
  std::uint32_t host_name = kNone;  // where it starts in Listing::host_names
  std::uint32_t target = kNone;     // its place in Listing::targets
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint16_t mode = 0;
  EntryKind kind = EntryKind::other;
};

// A directory's entries as read once, in order of DOS name. A deque grows
// without moving what it holds, so a listing that learns of 100,000 new
// files never holds two copies of itself.
struct DriveMap::Listing {
  struct Target {
    int dir = -1;
    std::string name;
  };
  std::deque<Listed> entries;
  std::string host_names;  // each ended by a NUL
  std::vector<Target> targets;

  // The place of the entry of `dos_name`, or where it would go.
  std::deque<Listed>::iterator place_of(const DosName& dos_name) {
    return std::lower_bound(
        entries.begin(), entries.end(), dos_name,
        [](const Listed& listed, const DosName& name) { return listed.dos_name < name; });
  }

  // The entry as the rest of the map sees it; `dir` is the directory listed.
  DosEntry entry_at(int dir, const Listed& listed) const {
    DosEntry entry;
    entry.dos_name = listed.dos_name.text();
    entry.host_name = listed.host_name == Listed::kNone
                          ? entry.dos_name
                          : std::string(host_names.c_str() + listed.host_name);
    entry.dir = dir;
    entry.name = entry.host_name;
    if (listed.target != Listed::kNone) {
      entry.dir = targets[listed.target].dir;
      entry.name = targets[listed.target].name;
    }
    entry.kind = listed.kind;
    // Without write permission for its owner a file is read-only, as the
    // DOS attribute says, whoever runs the program.
    entry.read_only = (listed.mode & kOwnerMayWrite) == 0;
    entry.mode = listed.mode;
    entry.owner = listed.owner;
    entry.group = listed.group;
    return entry;
  }

  // An entry of the directory `dir` as it is kept, its DOS name apart.
  Listed listed_of(int dir, const DosEntry& entry) {
    Listed listed;
    listed.kind = entry.kind;
    listed.mode = static_cast<std::uint16_t>(entry.mode & kModeBits);
    listed.owner = entry.owner;
    listed.group = entry.group;
    if (entry.dir != dir || entry.name != entry.host_name) {
      listed.target = offset(targets.size());
      targets.push_back({entry.dir, entry.name});
    }
    return listed;
  }

  // Keeps the host name of `listed` unless it is its DOS name.
  void name(Listed& listed, const std::string& host_name) {
    if (host_name == listed.dos_name.view()) return;
    listed.host_name = offset(host_names.size());
    host_names += host_name;
    host_names += '\0';
  }

 private:
  static std::uint32_t offset(std::size_t size) {
    // No directory holds 4 GB of names or links: the places are 32-bit.
    if (size >= Listed::kNone) throw std::bad_alloc();
    return static_cast<std::uint32_t>(size);
  }
};

// One directory of a drive as this run holds it: its descriptor, where it
// is from the drive's root, and its listing once read.
struct DriveMap::Directory {
  Drive* drive = nullptr;
  int dir = -1;
  std::vector<std::string> path;  // host names from the drive's root
  std::unique_ptr<Listing> listing;
};

struct DriveMap::Drive {
  // The absolute paths under which symbolic links may name the drive: its
  // real path and, when it is plain, the path it was mapped with.
  std::vector<std::string> root_paths;
  // Every directory of the drive opened so far, by its path from the root.
  std::map<std::vector<std::string>, std::unique_ptr<Directory>> directories;
};

// Where a name really is: the directory that holds it and its name there.
struct DriveMap::Found {
  Directory* dir = nullptr;
  std::string name;
  HostStat stat;
};

namespace {

// More links than this in following one is taken for a loop, as the
// kernel does.
constexpr int kMaxLinks = 40;

int drive_index(char letter) {
  letter = to_upper(letter);
  return (letter >= 'A' && letter <= 'Z') ? letter - 'A' : -1;
}

// Splits a DOS path at its last separator, keeping a drive prefix with the
// directory part: C:\TAX\*.R88 gives C:\TAX and *.R88, C:*.R88 gives C:.
std::pair<std::string_view, std::string_view> split_last(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/");
  if (separator != std::string_view::npos) {
    return {path.substr(0, separator + 1), path.substr(separator + 1)};
  }
  if (path.size() >= 2 && path[1] == ':') return {path.substr(0, 2), path.substr(2)};
  return {std::string_view(), path};
}

std::vector<std::string> split_host_path(std::string_view path) {
  std::vector<std::string> parts;
  while (!path.empty()) {
    const std::size_t end = path.find('/');
    parts.emplace_back(path.substr(0, end));
    path.remove_prefix(end == std::string_view::npos ? path.size() : end + 1);
  }
  return parts;
}

// An absolute path without ".", ".." or doubled slashes, without its
// trailing slash; empty for any other.
std::string plain_absolute(const std::string& path) {
  if (path.empty() || path[0] != '/') return "";
  std::string plain;
  for (const std::string& part : split_host_path(std::string_view(path).substr(1))) {
    if (part.empty() || part == "." || part == "..") return "";
    plain += "/" + part;
  }
  return plain.empty() ? "/" : plain;
}

// The rest of an absolute link target below one of the drive's root paths.
std::optional<std::string> below_root(const std::vector<std::string>& root_paths,
                                      const std::string& target) {
  for (const std::string& root : root_paths) {
    if (root == "/") return target.substr(1);
    if (target == root) return std::string();
    if (target.size() > root.size() && target.compare(0, root.size(), root) == 0 &&
        target[root.size()] == '/') {
      return target.substr(root.size() + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

DriveMap::DriveMap(std::unique_ptr<DirectoryFiles> files) : files_(std::move(files)) {}

DriveMap::~DriveMap() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) unmap_drive(letter);
}

bool DriveMap::map_drive(char letter, const std::string& host_dir) {
  const int index = drive_index(letter);
  if (index < 0) return false;
  settled_[index] = true;
  const std::optional<DirectoryFiles::Root> root = files_->open_root(host_dir);
  if (!root) return false;
  unmap_drive(letter);
  auto drive = std::make_unique<Drive>();
  drive->root_paths.push_back(root->path);
  const std::string mapped = plain_absolute(host_dir);
  if (!mapped.empty() && mapped != root->path) drive->root_paths.push_back(mapped);
  auto top = std::make_unique<Directory>();
  top->drive = drive.get();
  top->dir = root->dir;
  by_descriptor_[root->dir] = top.get();
  drive->directories.emplace(std::vector<std::string>{}, std::move(top));
  drives_[index] = std::move(drive);
  current_directories_[index].clear();
  lost_current_[index].reset();
  return true;
}

void DriveMap::unmap_drive(char letter) {
  const int index = drive_index(letter);
  if (index < 0 || !drives_[index]) return;
  for (const auto& [path, directory] : drives_[index]->directories) {
    by_descriptor_.erase(directory->dir);
    files_->close_directory(directory->dir);
  }
  drives_[index].reset();
  current_directories_[index].clear();
  lost_current_[index].reset();
}

bool DriveMap::has_drive(char letter) {
  const int index = drive_index(letter);
  if (index < 0) return false;
  if (!drives_[index] && !settled_[index]) map_host_drive(letter);
  return drives_[index] != nullptr;
}

bool DriveMap::is_mapped(char letter) const {
  const int index = drive_index(letter);
  return index >= 0 && drives_[index] != nullptr;
}

void DriveMap::set_current_drive(char letter) {
  if (drive_index(letter) >= 0) current_drive_ = to_upper(letter);
}

std::string DriveMap::current_directory(char letter) const {
  const int index = drive_index(letter);
  std::string text;
  if (index < 0) return text;
  for (const std::string& component : current_directories_[index]) {
    if (!text.empty()) text += '\\';
    text += component;
  }
  return text;
}

// The host's own drive of a letter, with its current directory. A current
// directory that DOS cannot name from the drive's root (the way passes a
// link, a junction or a hidden folder, or its DOS path leaves no room for a
// name in a path of 69 characters) makes the drive that directory itself
// instead, as a mapped one is: relative paths never land at the root. A
// current directory that is no folder now (removed, or on a disk since
// taken out) leaves the drive as it is, but only a path from its root leads
// anywhere on it, as on Windows.
void DriveMap::map_host_drive(char letter) {
  const int index = drive_index(letter);
  settled_[index] = true;
  const std::optional<DirectoryFiles::HostDrive> host = files_->host_drive(letter);
  if (!host || !map_drive(letter, host->root)) return;
  if (set_current_directory(letter, host->current) || map_drive(letter, host->current_path)) {
    return;
  }
  // The failed mapping left the drive at its root. The current drive's
  // current directory is where a batch without options looks: without it
  // the drive is none, as a batch there must not search its root.
  if (to_upper(letter) == current_drive_) {
    unmap_drive(letter);
    return;
  }
  lost_current_[index] = host->current_path;
}

std::optional<std::string> DriveMap::lost_current_directory(char letter) const {
  const int index = drive_index(letter);
  if (index < 0) return std::nullopt;
  return lost_current_[index];
}

// The DOS names of the directories on the way from the drive's root down
// `host_path`, each listed in the one above it; false when one is not.
bool DriveMap::set_current_directory(char letter, const std::vector<std::string>& host_path) {
  const int index = drive_index(letter);
  Directory* at = drives_[index]->directories.at({}).get();
  std::vector<std::string> components;
  std::size_t length = 0;
  for (const std::string& name : host_path) {
    std::optional<DosEntry> found;
    for_each_entry(at->dir, [&](const DosEntry& entry) {
      // Reached as it is named, not through a link.
      if (entry.host_name == name && entry.kind == EntryKind::directory && entry.dir == at->dir &&
          entry.name == name) {
        found = entry;
      }
    });
    if (!found) return false;
    length += (components.empty() ? 0 : 1) + found->dos_name.size();
    components.push_back(found->dos_name);
    at = enter(*found);
    if (at == nullptr || length > kMaxCurrentDirectory) return false;
  }
  current_directories_[index] = std::move(components);
  return true;
}

std::optional<DosPath> DriveMap::parse(std::string_view dos_path) {
  // The drive first: the host's own is mapped, and learns its current
  // directory, when a path first names it.
  const char letter =
      dos_path.size() >= 2 && dos_path[1] == ':' ? to_upper(dos_path[0]) : current_drive_;
  has_drive(letter);
  const std::string_view after_drive =
      dos_path.size() >= 2 && dos_path[1] == ':' ? dos_path.substr(2) : dos_path;
  const bool from_root = !after_drive.empty() && (after_drive[0] == '\\' || after_drive[0] == '/');
  if (!from_root && lost_current_directory(letter)) return std::nullopt;
  return parse_dos_path(dos_path, current_drive_, current_directories_);
}

// Opens each directory on the way that is not held yet from the one above
// it, so that no link and no swapped directory is ever passed through.
DriveMap::Directory* DriveMap::open_path(Drive& drive, const std::vector<std::string>& host_path) {
  Directory* at = drive.directories.at({}).get();
  std::vector<std::string> prefix;
  for (const std::string& name : host_path) {
    prefix.push_back(name);
    const auto held = drive.directories.find(prefix);
    if (held != drive.directories.end()) {
      at = held->second.get();
      continue;
    }
    const int dir = files_->open_directory(at->dir, name);
    if (dir < 0) return nullptr;
    auto opened = std::make_unique<Directory>();
    opened->drive = &drive;
    opened->dir = dir;
    opened->path = prefix;
    at = opened.get();
    by_descriptor_[dir] = at;
    drive.directories.emplace(prefix, std::move(opened));
  }
  return at;
}

DriveMap::Directory* DriveMap::enter(const DosEntry& entry) {
  const auto holder = by_descriptor_.find(entry.dir);
  if (entry.kind != EntryKind::directory || holder == by_descriptor_.end()) return nullptr;
  if (entry.name == ".") return holder->second;
  std::vector<std::string> path = holder->second->path;
  path.push_back(entry.name);
  return open_path(*holder->second->drive, path);
}

// A walk along the targets of links: the directory it stands in, as a path
// below the drive's root, the parts of the targets still to take, and the
// link to follow next, empty when none was met.
struct DriveMap::LinkWalk {
  std::vector<std::string> at;
  std::deque<std::string> rest;
  std::string link;
};

// Follows the link `name` in `start` and every link its target leads
// through, each from the directory it stands in or, when absolute, from the
// drive's root. A target outside the drive, above its root or missing gives
// no value.
std::optional<DriveMap::Found> DriveMap::follow_link(Directory& start, const std::string& name) {
  Drive& drive = *start.drive;
  LinkWalk walk{start.path, {}, name};
  for (int links = 1; links <= kMaxLinks; ++links) {
    if (!take_target(drive, walk)) return std::nullopt;
    std::optional<Found> found = walk_parts(drive, walk);
    if (found || walk.link.empty()) return found;
  }
  return std::nullopt;
}

// Reads the target of the walk's link and puts its parts before the rest;
// an absolute one inside the drive starts again from its root. False when
// the link cannot be read or leads out of the drive.
bool DriveMap::take_target(Drive& drive, LinkWalk& walk) {
  const Directory* holder = open_path(drive, walk.at);
  if (holder == nullptr) return false;
  std::optional<std::string> target = files_->read_link(holder->dir, walk.link);
  if (!target || target->empty()) return false;
  if ((*target)[0] == '/') {
    target = below_root(drive.root_paths, *target);
    if (!target) return false;
    walk.at.clear();
  }
  const std::vector<std::string> parts = split_host_path(*target);
  walk.rest.insert(walk.rest.begin(), parts.begin(), parts.end());
  walk.link.clear();
  return true;
}

// Takes the parts of the walk until it meets a link, which is left in
// walk.link to be followed, or reaches what the target names. Nothing when
// a part is missing, above the root or not a directory where one must be.
std::optional<DriveMap::Found> DriveMap::walk_parts(Drive& drive, LinkWalk& walk) {
  while (!walk.rest.empty()) {
    const std::string part = walk.rest.front();
    walk.rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (walk.at.empty()) return std::nullopt;
      walk.at.pop_back();
      continue;
    }
    Directory* here = open_path(drive, walk.at);
    if (here == nullptr) return std::nullopt;
    const std::optional<HostStat> stat = files_->stat_entry(here->dir, part);
    if (!stat) return std::nullopt;
    if (stat->link) {
      walk.link = part;
      return std::nullopt;
    }
    if (walk.rest.empty()) return Found{here, part, *stat};
    if (stat->kind != EntryKind::directory) return std::nullopt;
    walk.at.push_back(part);
  }
  // The target is the directory reached.
  return directory_reached(drive, walk.at);
}

// The directory at `at` as an entry of its parent, or the drive's root.
std::optional<DriveMap::Found> DriveMap::directory_reached(Drive& drive,
                                                           std::vector<std::string> at) {
  if (at.empty()) {
    HostStat root;
    root.kind = EntryKind::directory;
    return Found{drive.directories.at({}).get(), ".", root};
  }
  const std::string last = at.back();
  at.pop_back();
  Directory* parent = open_path(drive, at);
  if (parent == nullptr) return std::nullopt;
  const std::optional<HostStat> stat = files_->stat_entry(parent->dir, last);
  if (!stat || stat->link || stat->kind != EntryKind::directory) return std::nullopt;
  return Found{parent, last, *stat};
}

std::optional<DosEntry> DriveMap::entry_for(Directory& dir, const std::string& host_name) {
  const std::optional<HostStat> stat = files_->stat_entry(dir.dir, host_name);
  if (!stat) return std::nullopt;
  std::optional<Found> where = Found{&dir, host_name, *stat};
  if (stat->link) where = follow_link(dir, host_name);
  if (!where) return std::nullopt;
  DosEntry entry;
  entry.host_name = host_name;
  entry.dir = where->dir->dir;
  entry.name = where->name;
  entry.kind = where->stat.kind;
  // Without write permission for its owner a file is read-only, as the DOS
  // attribute says, whoever runs the program.
  entry.read_only = (where->stat.mode & kOwnerMayWrite) == 0;
  entry.mode = where->stat.mode;
  entry.owner = where->stat.owner;
  entry.group = where->stat.group;
  return entry;
}

// Each name is looked at once; its host name is kept apart only when its
// DOS name is not the same, so that a directory of 100,000 returns is kept
// in a few megabytes.
std::unique_ptr<DriveMap::Listing> DriveMap::read_listing(Directory& dir) {
  auto listing = std::make_unique<Listing>();
  std::vector<std::string> names = files_->read_names(dir.dir);
  std::deque<Listed>& entries = listing->entries;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Names that begin with a dot are hidden, our own temporary files too.
    if (names[i].empty() || names[i][0] == '.') continue;
    const std::optional<DosEntry> entry = entry_for(dir, names[i]);
    if (!entry) continue;
    entries.push_back(listing->listed_of(dir.dir, *entry));
    if (kept != i) names[kept] = std::move(names[i]);
    ++kept;
  }
  names.resize(kept);
  {
    const std::vector<DosName> dos_names = dos_names_of(names);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      entries[i].dos_name = dos_names[i];
      listing->name(entries[i], names[i]);
    }
  }
  std::vector<std::string>().swap(names);
  std::sort(entries.begin(), entries.end(),
            [](const Listed& left, const Listed& right) { return left.dos_name < right.dos_name; });
  return listing;
}

DriveMap::Listing& DriveMap::listing_of(Directory& dir) {
  if (!dir.listing) dir.listing = read_listing(dir);
  return *dir.listing;
}

void DriveMap::for_each_entry(int dir, const std::function<void(const DosEntry&)>& visit) {
  const auto held = by_descriptor_.find(dir);
  if (held == by_descriptor_.end()) return;
  const Listing& listing = listing_of(*held->second);
  for (const Listed& listed : listing.entries) visit(listing.entry_at(dir, listed));
}

std::optional<DosEntry> DriveMap::find_named(Directory& dir, const std::string& dos_name) {
  if (dos_name.size() > DosName::kMostChars) return std::nullopt;
  Listing& listing = listing_of(dir);
  const DosName wanted(dos_name);
  const auto at = listing.place_of(wanted);
  if (at == listing.entries.end() || !(at->dos_name == wanted)) return std::nullopt;
  return listing.entry_at(dir.dir, *at);
}

void DriveMap::note_written(int dir, const std::string& dos_name, const std::string& host_name) {
  const auto held = by_descriptor_.find(dir);
  if (held == by_descriptor_.end() || !held->second->listing) return;
  if (dos_name.size() > DosName::kMostChars) return;
  Listing& listing = *held->second->listing;
  const std::optional<DosEntry> fresh = entry_for(*held->second, host_name);
  if (!fresh) return;
  Listed listed = listing.listed_of(dir, *fresh);
  listed.dos_name = DosName(dos_name);
  listing.name(listed, host_name);
  const auto at = listing.place_of(listed.dos_name);
  if (at != listing.entries.end() && at->dos_name == listed.dos_name) {
    *at = listed;
  } else {
    // A new file takes its valid upper-case 8.3 name, which no entry
    // held, so no alias of the others changes.
    listing.entries.insert(at, listed);
  }
}

DriveMap::Directory* DriveMap::walk(char drive, const std::vector<std::string>& components) {
  if (!has_drive(drive)) return nullptr;
  Directory* dir = drives_[drive_index(drive)]->directories.at({}).get();
  for (const std::string& component : components) {
    const std::optional<DosEntry> found = find_named(*dir, component);
    if (!found) return nullptr;
    dir = enter(*found);
    if (dir == nullptr) return nullptr;
  }
  return dir;
}

std::optional<DosEntry> DriveMap::resolve(std::string_view dos_path) {
  const std::optional<DosPath> path = parse(dos_path);
  if (!path || !has_drive(path->drive)) return std::nullopt;
  if (path->components.empty()) {
    DosEntry root;
    root.dir = drives_[drive_index(path->drive)]->directories.at({})->dir;
    root.name = ".";
    root.kind = EntryKind::directory;
    return root;
  }
  std::vector<std::string> parents = path->components;
  const std::string last = parents.back();
  parents.pop_back();
  Directory* dir = walk(path->drive, parents);
  if (dir == nullptr) return std::nullopt;
  std::optional<DosEntry> found = find_named(*dir, last);
  if (!found) return std::nullopt;
  // A directory found is held from now on: what its name leads to later
  // does not matter.
  if (found->kind == EntryKind::directory && enter(*found) == nullptr) return std::nullopt;
  return found;
}

std::optional<DriveMap::SearchTarget> DriveMap::resolve_search(std::string_view dos_pattern) {
  const auto [dir_part, pattern] = split_last(dos_pattern);
  const std::optional<DosPath> path = parse(dir_part);
  if (!path) return std::nullopt;
  const Directory* dir = walk(path->drive, path->components);
  if (dir == nullptr) return std::nullopt;
  return SearchTarget{dir->dir, std::string(pattern)};
}

std::optional<CreateTarget> DriveMap::resolve_for_create(std::string_view dos_path) {
  const auto [dir_part, name] = split_last(dos_path);
  const std::optional<DosPath> path = parse(dir_part);
  if (!path || name.empty() || name == "." || name == "..") return std::nullopt;
  const std::string dos_name = cut_to_83(name);
  if (!is_valid_83(dos_name)) return std::nullopt;
  Directory* dir = walk(path->drive, path->components);
  if (dir == nullptr) return std::nullopt;
  CreateTarget target{dir->dir, dos_name, dos_name, std::nullopt};
  if (const std::optional<DosEntry> found = find_named(*dir, dos_name)) {
    target.host_name = found->host_name;
    // What the file is now, not when the directory was read: it may have
    // been made read-only since.
    target.existing = entry_for(*dir, found->host_name);
    if (target.existing) target.existing->dos_name = found->dos_name;
  }
  return target;
}

std::optional<std::string> DriveMap::host_path(int dir, const std::string& name) const {
  if (by_descriptor_.find(dir) == by_descriptor_.end()) return std::nullopt;
  // Where the held directory is now: it may have been moved since it was
  // found, and its files went with it.
  std::optional<std::string> path = files_->current_path(dir);
  if (!path) return std::nullopt;
  // A root ends in its separator already: / on Linux, C:/ on Windows.
  if (name != ".") *path += (path->ends_with('/') ? "" : "/") + name;
  return path;
}

}  // namespace host
