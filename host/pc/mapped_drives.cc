#include "host/pc/mapped_drives.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/pc/dos_name.h"

namespace host {
namespace {

void put_u32(FindRecord& record, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    record.bytes[offset + i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
  }
}

std::uint32_t get_u32(const FindRecord& record, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | record.bytes[offset + i];
  return value;
}

}  // namespace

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

void MappedDrives::fill_find_record(FindRecord& record, std::uint32_t search,
                                    std::uint32_t position) {
  const DosEntry& entry = searches_[search][position];
  put_u32(record, FindRecord::kStateOffset, search);
  put_u32(record, FindRecord::kStateOffset + 4, position + 1);
  std::fill_n(record.bytes.begin() + FindRecord::kNameOffset, FindRecord::kNameSize, 0);
  std::memcpy(&record.bytes[FindRecord::kNameOffset], entry.dos_name.data(),
              std::min(entry.dos_name.size(), FindRecord::kNameSize - 1));
}

bool MappedDrives::find_first(const char* pattern, FindRecord& record) {
  const std::optional<DriveMap::SearchTarget> target = drives_.resolve_search(pattern);
  if (!target) return false;
  std::vector<DosEntry> matches;
  for (const DosEntry& entry : drives_.list(target->dir)) {
    if (entry.kind == EntryKind::file && wildcard_matches(target->pattern, entry.dos_name)) {
      matches.push_back(entry);
    }
  }
  if (matches.empty()) return false;
  searches_.push_back(std::move(matches));
  fill_find_record(record, static_cast<std::uint32_t>(searches_.size() - 1), 0);
  return true;
}

bool MappedDrives::find_next(FindRecord& record) {
  const std::uint32_t search = get_u32(record, FindRecord::kStateOffset);
  const std::uint32_t position = get_u32(record, FindRecord::kStateOffset + 4);
  if (search >= searches_.size() || position >= searches_[search].size()) return false;
  fill_find_record(record, search, position);
  return true;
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
