#include "host/win32/directory_files.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "host/win32/wide_text.h"

namespace host {

std::optional<std::wstring> final_path(void* handle) {
  return system_text([handle](wchar_t* buffer, unsigned long room) {
    return ::GetFinalPathNameByHandleW(handle, buffer, room,
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  });
}

bool stands_for_another_name(unsigned long attributes, unsigned long reparse_tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

namespace {

// The attributes of an open file and, for a reparse point, its tag.
std::optional<FILE_ATTRIBUTE_TAG_INFO> attributes_of(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) {
    return std::nullopt;
  }
  return info;
}

}  // namespace

void* open_in_place(const std::wstring& path, unsigned long access, unsigned long share,
                    bool directory) {
  const DWORD flags = directory ? FILE_FLAG_BACKUP_SEMANTICS : 0;
  HANDLE handle = ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                                flags | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  std::optional<FILE_ATTRIBUTE_TAG_INFO> info = attributes_of(handle);
  if (info && !stands_for_another_name(info->FileAttributes, info->ReparseTag) &&
      (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // Any other reparse point is opened again as the system gives it, so
    // that a file the cloud holds is fetched; the path it really has
    // still tells if a link took its name meanwhile.
    ::CloseHandle(handle);
    handle = ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    info = attributes_of(handle);
  }
  // A link shows as a reparse point on Windows; under wine a link to a file
  // shows as a plain file, and only the path it really has tells.
  const bool ok = info && !stands_for_another_name(info->FileAttributes, info->ReparseTag) &&
                  ((info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == directory;
  const std::optional<std::wstring> real = ok ? final_path(handle) : std::nullopt;
  if (!real || !same_path(*real, path)) {
    ::CloseHandle(handle);
    return nullptr;
  }
  return handle;
}

WindowsDirectoryFiles::~WindowsDirectoryFiles() {
  for (const auto& [dir, held] : held_) ::CloseHandle(held.handle);
}

int WindowsDirectoryFiles::hold(void* handle, std::wstring path) {
  const int dir = next_++;
  held_.emplace(dir, Held{handle, std::move(path)});
  return dir;
}

// Held without FILE_SHARE_DELETE: while the run holds a directory, nobody
// renames or removes it.
constexpr DWORD kDirectoryShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

std::optional<DirectoryFiles::Root> WindowsDirectoryFiles::open_root(const std::string& host_dir) {
  HANDLE handle =
      ::CreateFileW(to_wide(host_dir).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                    kDirectoryShare, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const std::optional<std::wstring> real =
      ::GetFileInformationByHandle(handle, &info) &&
              (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
          ? final_path(handle)
          : std::nullopt;
  if (!real) {
    ::CloseHandle(handle);
    return std::nullopt;
  }
  return Root{hold(handle, *real), kept_path(*real)};
}

int WindowsDirectoryFiles::open_directory(int dir, const std::string& name) {
  const std::optional<std::wstring> parent = path_of(dir);
  if (!parent) return -1;
  std::wstring path = *parent;
  if (!path.ends_with(L'\\')) path += L'\\';
  path += to_wide(name);
  void* handle =
      open_in_place(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, kDirectoryShare, true);
  if (handle == nullptr) return -1;
  return hold(handle, path);
}

void WindowsDirectoryFiles::close_directory(int dir) {
  const auto held = held_.find(dir);
  if (held == held_.end()) return;
  ::CloseHandle(held->second.handle);
  held_.erase(held);
}

std::vector<std::string> WindowsDirectoryFiles::read_names(int dir) {
  std::vector<std::string> names;
  const std::optional<std::wstring> path = path_of(dir);
  if (!path) return names;
  const std::wstring pattern = *path + (path->ends_with(L'\\') ? L"*" : L"\\*");
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(to_utf8(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

std::optional<HostStat> WindowsDirectoryFiles::stat_entry(int dir, const std::string& name) {
  const std::optional<std::wstring> parent = path_of(dir);
  if (!parent) return std::nullopt;
  const std::wstring path = *parent + (parent->ends_with(L'\\') ? L"" : L"\\") + to_wide(name);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  const DWORD attributes = data.dwFileAttributes;
  bool elsewhere = false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    // Its tag tells a link from a file the cloud holds; opened for its
    // attributes alone, the cloud's is not fetched.
    HANDLE handle = ::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    const std::optional<FILE_ATTRIBUTE_TAG_INFO> info = attributes_of(handle);
    ::CloseHandle(handle);
    elsewhere = !info || stands_for_another_name(info->FileAttributes, info->ReparseTag);
  }
  HostStat stat;
  // Links and junctions are never followed, and hidden and system files
  // are not shown, as a DOS search for normal files does not show them.
  if (elsewhere ||
      (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DEVICE)) != 0) {
    stat.kind = EntryKind::other;
  } else {
    stat.kind =
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::directory : EntryKind::file;
  }
  // The permission bits as a Linux host gives them: only the owner's
  // write bit means anything here.
  stat.mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644;
  return stat;
}

std::optional<std::string> WindowsDirectoryFiles::current_path(int dir) {
  // Held so that it cannot be renamed or removed, it is where it was found.
  const std::optional<std::wstring> path = path_of(dir);
  if (!path) return std::nullopt;
  return kept_path(*path);
}

std::optional<DirectoryFiles::HostDrive> WindowsDirectoryFiles::host_drive(char letter) {
  const std::wstring root = {static_cast<wchar_t>(letter), L':', L'\\'};
  const UINT type = ::GetDriveTypeW(root.c_str());
  if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR) return std::nullopt;
  // "X:" alone is the drive's current directory.
  const std::wstring drive = root.substr(0, 2);
  std::optional<std::wstring> found = system_text([&drive](wchar_t* buffer, unsigned long room) {
    return ::GetFullPathNameW(drive.c_str(), room, buffer, nullptr);
  });
  if (!found) return std::nullopt;
  std::wstring current = std::move(*found);
  if (current.size() < root.size() || !same_path(std::wstring_view(current).substr(0, 3), root)) {
    current = root;
  }
  HostDrive host{to_utf8(root), {}, to_utf8(current)};
  // Its names as the disk spells them, where the way to it stays on the
  // drive; through a junction to elsewhere, as the Command Prompt has them.
  std::wstring below = current.substr(root.size());
  HANDLE handle = ::CreateFileW(current.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    const std::optional<std::wstring> real = final_path(handle);
    const std::wstring prefix = L"\\\\?\\" + root;
    if (real && real->size() >= prefix.size() &&
        same_path(std::wstring_view(*real).substr(0, prefix.size()), prefix)) {
      below = real->substr(prefix.size());
    }
    ::CloseHandle(handle);
  }
  std::size_t start = 0;
  while (start < below.size()) {
    const std::size_t end = std::min(below.find(L'\\', start), below.size());
    if (end > start) host.current.push_back(to_utf8(below.substr(start, end - start)));
    start = end + 1;
  }
  return host;
}

std::optional<std::wstring> WindowsDirectoryFiles::path_of(int dir) const {
  const auto held = held_.find(dir);
  if (held == held_.end()) return std::nullopt;
  return held->second.path;
}

}  // namespace host
