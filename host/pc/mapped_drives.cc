/*
 * Answers DOS path and drive calls by putting them to one drive map laid over host directories.
 * The constructor settles which letters the settings map and which drive is current; the later
 * calls resolve their paths against that state. A path that cannot be resolved comes back as
 * false, an empty string, null or no value, depending on the call.
 */
#include "host/pc/mapped_drives.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/pc/dos_name.h"
#include "host/pc/listed_search.h"

namespace host {
// files_ is declared before drives_, so files.get() is read before the move empties `files`; with
// the members swapped, files_ would be null.
MappedDrives::MappedDrives(std::unique_ptr<DirectoryFiles> files, const std::string& working_dir,
                           char own_drive)
    : files_(files.get()), drives_(std::move(files)) {
  if (own_drive == 0 && !working_dir.empty()) {
    drives_.map_drive(DriveMap::kCurrentDrive, working_dir);
  }
  std::string mapped;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string variable = std::string("CONVERT_DRIVE_") + letter;
    if (const char* dir = std::getenv(variable.c_str())) {
      // A mapping that leads nowhere leaves no drive of that letter.
      if (!drives_.map_drive(letter, dir)) drives_.unmap_drive(letter);
      // The letter is noted even when its mapping failed; the loop below resolves its root before
      // choosing it.
      mapped.push_back(letter);
    }
  }
  if (own_drive == 0) return;
  // The working directory's own drive is the current one, unless a setting
  // makes the working directory itself a drive, as C: is on Linux.
  drives_.set_current_drive(own_drive);
  if (mapped.empty() || working_dir.empty()) return;
  // Opened only to learn the host path to compare with, so the directory is closed at once.
  const std::optional<DirectoryFiles::Root> here = files_->open_root(working_dir);
  if (!here) return;
  files_->close_directory(here->dir);
  // Letters were gathered from A to Z, so if D: and F: both lead to the working directory, D:
  // becomes current.
  for (const char letter : mapped) {
    const std::optional<DosEntry> root = drives_.resolve(std::string(1, letter) + ":\\");
    if (root && drives_.host_path(root->dir, ".") == here->path) {
      drives_.set_current_drive(letter);
      return;
    }
  }
}

int MappedDrives::current_drive() {
  // Counts from 0, so C: gives 2, while current_directory counts from 1 and takes 3 for C:.
  return drives_.current_drive() - 'A';
}

bool MappedDrives::current_directory(int drive, char* out, std::size_t size) {
  if (drive < 1 || drive > 26) return false;
  const char letter = static_cast<char>('A' + drive - 1);
  if (!drives_.has_drive(letter)) return false;
  const std::string text = drives_.current_directory(letter);
  // The NUL needs room too: a buffer of 64 takes at most 63 characters, and a longer text leaves
  // it untouched.
  if (text.size() >= size) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

bool MappedDrives::path_exists(const char* dos_path) {
  const std::optional<DosEntry> entry = drives_.resolve(dos_path);
  return entry && entry->kind != EntryKind::other;
}

std::string MappedDrives::truename(const char* dos_path) {
  const std::optional<DosPath> path = canonical(dos_path);
  return path ? dos_path_text(*path) : std::string();
}

std::unique_ptr<FileSearch> MappedDrives::find_files(const char* pattern) {
  const std::optional<DriveMap::SearchTarget> target = drives_.resolve_search(pattern);
  // Null means the pattern did not resolve; a directory without matches gives a search that ends
  // at its first next().
  if (!target) return nullptr;
  auto search = std::make_unique<ListedSearch>();
  drives_.for_each_entry(target->dir, [&](const DosEntry& entry) {
    if (entry.kind == EntryKind::file && wildcard_matches(target->pattern, entry.dos_name)) {
      search->add(entry.dos_name);
    }
  });
  return search;
}

std::optional<DosEntry> MappedDrives::file_to_read(const char* dos_path) {
  std::optional<DosEntry> entry = drives_.resolve(dos_path);
  if (!entry || entry->kind != EntryKind::file) return std::nullopt;
  return entry;
}

std::optional<CreateTarget> MappedDrives::target_for_create(const char* dos_path) {
  std::optional<CreateTarget> target = drives_.resolve_for_create(dos_path);
  // A name not yet taken passes; an existing entry passes only if it is a writable regular file.
  if (target && target->existing &&
      (target->existing->kind != EntryKind::file || target->existing->read_only)) {
    return std::nullopt;
  }
  return target;
}

bool MappedDrives::drive_in_use(const char* dos_path) const {
  const std::string_view path(dos_path);
  // "D:X" asks about D, while "X" or an empty path asks about the current drive.
  return drives_.is_mapped(path.size() >= 2 && path[1] == ':' ? path[0] : drives_.current_drive());
}

std::optional<std::string> MappedDrives::host_path(const char* dos_path) {
  const std::optional<DosEntry> entry = drives_.resolve(dos_path);
  if (!entry) return std::nullopt;
  return drives_.host_path(entry->dir, entry->name);
}

}  // namespace host
