#include "host/pc/mapped_drives.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/pc/dos_name.h"
#include "host/pc/listed_search.h"

namespace host {
MappedDrives::MappedDrives(std::unique_ptr<DirectoryFiles> files, const std::string& working_dir)
    : files_(files.get()), drives_(std::move(files)) {
  if (!working_dir.empty()) drives_.map_drive(DriveMap::kCurrentDrive, working_dir);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string variable = std::string("CONVERT_DRIVE_") + letter;
    if (const char* dir = std::getenv(variable.c_str())) {
      // A mapping that leads nowhere leaves no drive of that letter.
      if (!drives_.map_drive(letter, dir)) drives_.unmap_drive(letter);
    }
  }
}

int MappedDrives::current_drive() {
  return DriveMap::kCurrentDrive - 'A';
}

bool MappedDrives::current_directory(int drive, char* out, std::size_t size) {
  if (drive < 1 || drive > 26 || !drives_.has_drive(static_cast<char>('A' + drive - 1))) {
    return false;
  }
  // Every drive's current directory is its root.
  if (size > 0) out[0] = '\0';
  return true;
}

bool MappedDrives::path_exists(const char* dos_path) {
  const std::optional<DosEntry> entry = drives_.resolve(dos_path);
  return entry && entry->kind != EntryKind::other;
}

std::string MappedDrives::truename(const char* dos_path) {
  const std::optional<DosPath> path = parse_dos_path(dos_path, DriveMap::kCurrentDrive);
  return path ? dos_path_text(*path) : std::string();
}

std::unique_ptr<FileSearch> MappedDrives::find_files(const char* pattern) {
  const std::optional<DriveMap::SearchTarget> target = drives_.resolve_search(pattern);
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
  if (target && target->existing &&
      (target->existing->kind != EntryKind::file || target->existing->read_only)) {
    return std::nullopt;
  }
  return target;
}

std::optional<std::string> MappedDrives::host_path(const char* dos_path) {
  const std::optional<DosEntry> entry = drives_.resolve(dos_path);
  if (!entry) return std::nullopt;
  return drives_.host_path(entry->dir, entry->name);
}

}  // namespace host
