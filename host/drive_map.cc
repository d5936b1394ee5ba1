/*
 * Maps DOS drives onto host directories and finds files by their DOS names. A path is parsed, then
 * walked from the drive's root one component at a time, each looked up by binary search in a
 * listing of its directory. Listings are read once and kept, sorted by DOS name, so files written
 * later become visible through note_written. Links are followed only to targets inside the drive.
 * Roots are stored in canonical form, which the text comparison in inside_drive depends on.
 */
#include "host/drive_map.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "host/dos_name.h"

namespace host {
namespace {

// Resolves links and dot components, and gives nothing when the path does not exist.
std::optional<std::string> real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

std::string join(const std::string& dir, const std::string& name) {
  // A root of "/" already ends in a slash, so it gives /TAX and not //TAX. dir must not be empty,
  // because back() needs a character.
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

int drive_index(char letter) {
  letter = to_upper(letter);
  // A is 0 and Z is 25; -1 marks what is no drive letter and must be tested before it is used as
  // an index.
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

}  // namespace

bool DriveMap::map_drive(char letter, const std::string& host_dir) {
  const int index = drive_index(letter);
  if (index < 0) return false;
  const std::optional<std::string> root = real_path(host_dir);
  struct stat info {};
  // Failing here leaves an earlier mapping of the letter as it was.
  if (!root || ::stat(root->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  roots_[index] = *root;
  return true;
}

void DriveMap::unmap_drive(char letter) {
  const int index = drive_index(letter);
  // An empty root is what marks a letter as not mapped.
  if (index >= 0) roots_[index].clear();
}

bool DriveMap::has_drive(char letter) const {
  const int index = drive_index(letter);
  return index >= 0 && !roots_[index].empty();
}

bool DriveMap::inside_drive(char drive, const std::string& real) const {
  // The letter must be a valid one, since the index is not tested here.
  const std::string& root = roots_[drive_index(drive)];
  if (real == root) return true;
  // The closing slash keeps /home/tax2 from passing as part of /home/tax; a root of "/" has its
  // own.
  const std::string prefix = root.back() == '/' ? root : root + "/";
  return real.compare(0, prefix.size(), prefix) == 0;
}

std::optional<DosEntry> DriveMap::entry_for(char drive, const std::string& host_dir,
                                            const std::string& name) const {
  std::string path = join(host_dir, name);
  struct stat info {};
  // lstat looks at the link itself, where stat would follow it before its target could be judged.
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISLNK(info.st_mode)) {
    const std::optional<std::string> target = real_path(path);
    // A link that is broken or leads out of the drive is treated as if no such name existed. The
    // stat replaces the link's details with its target's, so kind, size and mode describe the real
    // file.
    if (!target || !inside_drive(drive, *target) || ::stat(target->c_str(), &info) != 0) {
      return std::nullopt;
    }
    // Only host_path moves to the target; host_name stays the link's own name, and dos_name is
    // left for the caller to fill.
    path = *target;
  }
  DosEntry entry;
  entry.host_name = name;
  entry.host_path = path;
  entry.kind = S_ISREG(info.st_mode)   ? EntryKind::file
               : S_ISDIR(info.st_mode) ? EntryKind::directory
                                       : EntryKind::other;
  // Without write permission for its owner a file is read-only, as the DOS
  // attribute says, whoever runs the program.
  entry.read_only = (info.st_mode & S_IWUSR) == 0;
  // The size field has 32 bits, so a 5 GiB file is shown as 4294967295 bytes instead of wrapping
  // round to 1 GiB.
  entry.size = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(info.st_size), UINT32_MAX));
  entry.modified = info.st_mtime;
  entry.mode = info.st_mode & 07777;
  return entry;
}

std::vector<DosEntry> DriveMap::read_listing(char drive, const std::string& host_dir) const {
  std::vector<DosEntry> entries;
  std::vector<std::string> names;
  DIR* dir = ::opendir(host_dir.c_str());
  // A directory that cannot be opened looks like an empty one.
  if (dir == nullptr) return entries;
  while (const dirent* item = ::readdir(dir)) {
    const std::string name = item->d_name;
    // Names that begin with a dot are hidden, our own temporary files too.
    if (name.empty() || name[0] == '.') continue;
    std::optional<DosEntry> entry = entry_for(drive, host_dir, name);
    // A skipped item enters neither vector, which keeps entry i and name i together for the loop
    // below and stops it from claiming a DOS name.
    if (!entry) continue;
    entries.push_back(std::move(*entry));
    names.push_back(name);
  }
  ::closedir(dir);
  const std::vector<std::string> dos_names = assign_dos_names(names);
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].dos_name = dos_names[i];
  // Sorting has to follow the naming, as find_named and note_written search by dos_name.
  std::sort(entries.begin(), entries.end(),
            [](const DosEntry& a, const DosEntry& b) { return a.dos_name < b.dos_name; });
  return entries;
}

const std::vector<DosEntry>& DriveMap::list(char drive, const std::string& host_dir) {
  // The drive is part of the key because the same directory may show different links on two
  // drives, depending on each drive's root.
  const auto key = std::make_pair(drive, host_dir);
  auto found = listings_.find(key);
  if (found == listings_.end()) found = listings_.emplace(key, read_listing(drive, host_dir)).first;
  return found->second;
}

void DriveMap::note_written(const std::string& host_dir, const std::string& dos_name,
                            const std::string& host_name) {
  const auto by_name = [](const DosEntry& e, const std::string& name) { return e.dos_name < name; };
  for (auto& [key, entries] : listings_) {
    // One directory may be listed under several drives, and each listing is brought up to date.
    // One not read yet needs nothing, since its first reading will find the file.
    if (key.second != host_dir) continue;
    std::optional<DosEntry> fresh = entry_for(key.first, host_dir, host_name);
    if (!fresh) continue;
    fresh->dos_name = dos_name;
    // Gives the entry of that name or the place that keeps the order, so the listing never needs
    // sorting again.
    const auto at = std::lower_bound(entries.begin(), entries.end(), dos_name, by_name);
    if (at != entries.end() && at->dos_name == dos_name) {
      *at = std::move(*fresh);
    } else {
      // A new file takes its valid upper-case 8.3 name, which no entry
      // held, so no alias of the others changes.
      entries.insert(at, std::move(*fresh));
    }
  }
}

namespace {

// The pointer leads into the listing, so it must be used before that listing changes.
const DosEntry* find_named(const std::vector<DosEntry>& entries, const std::string& dos_name) {
  const auto at = std::lower_bound(
      entries.begin(), entries.end(), dos_name,
      [](const DosEntry& e, const std::string& name) { return e.dos_name < name; });
  return (at != entries.end() && at->dos_name == dos_name) ? &*at : nullptr;
}

}  // namespace

std::optional<std::string> DriveMap::walk(char drive, const std::vector<std::string>& components) {
  if (!has_drive(drive)) return std::nullopt;
  std::string dir = roots_[drive_index(drive)];
  for (const std::string& component : components) {
    // A component that is missing or is a file ends the walk with nothing; with no components at
    // all the result is the root.
    const DosEntry* found = find_named(list(drive, dir), component);
    if (found == nullptr || found->kind != EntryKind::directory) return std::nullopt;
    // host_path is the target of a followed link, already found to be inside the drive, so the
    // next step starts from a real directory.
    dir = found->host_path;
  }
  return dir;
}

std::optional<DosEntry> DriveMap::resolve(std::string_view dos_path) {
  const std::optional<DosPath> path = parse_dos_path(dos_path, kCurrentDrive);
  if (!path || !has_drive(path->drive)) return std::nullopt;
  // The root appears in no listing, so its entry is made by hand, with its names left empty.
  if (path->components.empty()) {
    DosEntry root;
    root.host_path = roots_[drive_index(path->drive)];
    root.kind = EntryKind::directory;
    return root;
  }
  // For C:\TAX\A.R88, TAX is walked and A.R88 is then looked up in the directory reached. The last
  // component may be a file or a directory.
  std::vector<std::string> parents = path->components;
  const std::string last = parents.back();
  parents.pop_back();
  const std::optional<std::string> dir = walk(path->drive, parents);
  if (!dir) return std::nullopt;
  const DosEntry* found = find_named(list(path->drive, *dir), last);
  if (found == nullptr) return std::nullopt;
  return *found;
}

std::optional<DriveMap::SearchTarget> DriveMap::resolve_search(std::string_view dos_pattern) {
  const auto [dir_part, pattern] = split_last(dos_pattern);
  const std::optional<DosPath> path = parse_dos_path(dir_part, kCurrentDrive);
  if (!path) return std::nullopt;
  const std::optional<std::string> dir = walk(path->drive, path->components);
  if (!dir) return std::nullopt;
  // The pattern is copied because the view ends with the caller's text. It is not checked here and
  // may be empty, as for C:\TAX\.
  return SearchTarget{path->drive, *dir, std::string(pattern)};
}

std::optional<CreateTarget> DriveMap::resolve_for_create(std::string_view dos_path) {
  const auto [dir_part, name] = split_last(dos_path);
  const std::optional<DosPath> path = parse_dos_path(dir_part, kCurrentDrive);
  // The dot names are refused before the cutting, as they name directories and not a file to
  // create.
  if (!path || name.empty() || name == "." || name == "..") return std::nullopt;
  const std::string dos_name = cut_to_83(name);
  if (!is_valid_83(dos_name)) return std::nullopt;
  const std::optional<std::string> dir = walk(path->drive, path->components);
  if (!dir) return std::nullopt;
  // A new file takes its DOS name as its host name, and existing stays empty.
  CreateTarget target{*dir, dos_name, dos_name, std::nullopt};
  if (const DosEntry* found = find_named(list(path->drive, *dir), dos_name)) {
    // A host file mytax.r89 listed as MYTAX.R89 keeps its own spelling, so it is the one replaced
    // and no second file appears beside it.
    target.host_name = found->host_name;
    // What the file is now, not when the directory was read: it may have
    // been made read-only since.
    target.existing = entry_for(path->drive, *dir, found->host_name);
    // entry_for leaves the DOS name blank, so it is put back. When the file has vanished since the
    // listing was read, existing is empty but host_name still holds the old spelling.
    if (target.existing) target.existing->dos_name = found->dos_name;
  }
  return target;
}

}  // namespace host
