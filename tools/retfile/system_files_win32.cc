/*
 * Does the host file calls with Windows handles while its callers see C library descriptors and
 * errno. Paths are widened from UTF-8 on the way in, and names are turned back on the way out. A
 * file opened here becomes a descriptor that owns its handle; later calls look the handle up again
 * from the descriptor and go to the system directly, so the C library neither buffers nor
 * translates the bytes. System errors pass through one table to become errno values. The cleanup
 * function is kept between calls for the console handler.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "host/win32/descriptor_handle.h"
#include "host/win32/directory_files.h"
#include "host/win32/file_streams.h"
#include "host/win32/wide_text.h"
#include "tools/retfile/system_files.h"

namespace retfile {
namespace {

// The largest piece one call of the system reads or writes.
constexpr DWORD kLargestPiece = 1u << 30;

void (*ending_cleanup)() = nullptr;

// The C library's reason for the system's failure.
int errno_of(DWORD error) {
  // No case gives 0, which error_reaching needs, since its own 0 means that something was reached.
  // Errors that call for the same answer share a value: a bad drive or network name reads as a
  // missing file.
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return EIO;
  }
}

// Sets errno for the system's last failure.
void set_errno() {
  errno = errno_of(::GetLastError());
}

// A descriptor of the C library for `handle`, which it then closes.
int descriptor_of(HANDLE handle, int flags) {
  // In text mode the C library would change line ends and stop at a Ctrl-Z, hence the binary flag.
  // Once this succeeds, closing the descriptor closes the handle too, so the handle must not be
  // closed separately.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  // The handle is closed on failure as well, so callers are rid of it either way.
  if (fd < 0) {
    ::CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

// The file or directory at `path`, through links, opened for nothing but
// asking about it.
HANDLE open_to_ask(const std::string& path) {
  // Asking for no access lets this work on files that others hold open or that may not be read.
  // The backup flag is what allows a directory to be opened at all.
  return ::CreateFileW(host::to_wide(path).c_str(), 0,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool is_directory_handle(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  // The type is asked first because standard input may be a pipe or a console, which has no file
  // information to give.
  return ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The system calls this on a thread of its own, while the rest of the program may still be
// running.
BOOL WINAPI on_console_end(DWORD) {
  if (ending_cleanup != nullptr) ending_cleanup();
  // The next handler, the system's own, ends the program.
  return FALSE;
}

OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED place{};
  // The offset goes in as two halves: 0x100000010 becomes 0x10 low and 1 high.
  place.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  place.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return place;
}

}  // namespace

int open_for_reading(const std::string& path) {
  // Others may go on writing or renaming the file; retfile only reads it.
  HANDLE handle = ::CreateFileW(host::to_wide(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    set_errno();
    return -1;
  }
  // The backup flag above lets a directory open, so that it can be told apart here with EISDIR;
  // without the flag it would fail as access denied.
  if (is_directory_handle(handle)) {
    ::CloseHandle(handle);
    errno = EISDIR;
    return -1;
  }
  return descriptor_of(handle, _O_RDONLY);
}

bool reads_a_directory(int fd) {
  const HANDLE handle = host::handle_of_descriptor(fd);
  return handle != INVALID_HANDLE_VALUE && is_directory_handle(handle);
}

long long read_on(int fd, void* data, std::size_t size) {
  const HANDLE handle = host::handle_of_descriptor(fd);
  DWORD got = 0;
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  // The size is cut down before the cast, which would otherwise drop its high bits: 4 GB would
  // become a read of 0 bytes and look like the end of the file. A caller that wants more reads on.
  if (!::ReadFile(handle, data, static_cast<DWORD>(std::min<std::size_t>(size, kLargestPiece)),
                  &got, nullptr)) {
    // The writer of a pipe has gone: its end.
    if (::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_HANDLE_EOF) return 0;
    set_errno();
    return -1;
  }
  return got;
}

// Reading at a place also moves the position of a handle opened as these are, so mixing this with
// read_on on one descriptor would make read_on continue from the wrong byte.
long long read_at(int fd, void* data, std::size_t size, std::uint64_t offset) {
  const HANDLE handle = host::handle_of_descriptor(fd);
  DWORD got = 0;
  OVERLAPPED place = at_offset(offset);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  if (!::ReadFile(handle, data, static_cast<DWORD>(std::min<std::size_t>(size, kLargestPiece)),
                  &got, &place)) {
    // With a place given, a read that starts at or past the end fails with this error instead of
    // succeeding with 0 bytes.
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    set_errno();
    return -1;
  }
  return got;
}

bool write_at(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  const HANDLE handle = host::handle_of_descriptor(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    DWORD put = 0;
    OVERLAPPED place = at_offset(offset + done);
    // Larger writes go in pieces: 2.5 GB takes at least three calls, of 1 GB, 1 GB and the rest,
    // each at its own offset.
    const auto piece = static_cast<DWORD>(std::min<std::size_t>(size - done, kLargestPiece));
    if (!::WriteFile(handle, bytes + done, piece, &put, &place)) {
      set_errno();
      return false;
    }
    // Without this a write that makes no progress would repeat for ever.
    if (put == 0) {
      errno = EIO;
      return false;
    }
    done += put;
  }
  return true;
}

bool close_file(int fd) {
  return ::_close(fd) == 0;
}

bool is_directory(const std::string& path) {
  const HANDLE handle = open_to_ask(path);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool directory = is_directory_handle(handle);
  ::CloseHandle(handle);
  return directory;
}

int error_reaching(const std::string& path) {
  const HANDLE handle = open_to_ask(path);
  if (handle == INVALID_HANDLE_VALUE) return errno_of(::GetLastError());
  ::CloseHandle(handle);
  return 0;
}

bool anything_at(const std::string& path) {
  // The attributes of a link are its own: one that leads nowhere has them.
  return ::GetFileAttributesW(host::to_wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::string> real_path(const std::string& path) {
  const HANDLE handle = open_to_ask(path);
  // A link that leads nowhere cannot be opened this way, so it has no real path, though
  // anything_at finds it.
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<std::wstring> found = host::final_path(handle);
  ::CloseHandle(handle);
  if (!found) return std::nullopt;
  return host::kept_path(*found);
}

int create_new(const std::string& path) {
  // CREATE_NEW fails on any name that stands, a link included. The name
  // may be taken away while the file is open: it goes once it is closed.
  HANDLE handle = ::CreateFileW(host::to_wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    set_errno();
    return -1;
  }
  return descriptor_of(handle, _O_RDWR);
}

bool flush_data(int fd) {
  const HANDLE handle = host::handle_of_descriptor(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return false;
  }
  // The system flushes only through a handle opened for writing, as create_new opens it.
  if (::FlushFileBuffers(handle)) return true;
  set_errno();
  return false;
}

bool flush_names_beside(const std::string&) {
  // FlushFileBuffers refuses a folder, and flushing the whole volume needs
  // an administrator; NTFS journals its names.
  return true;
}

bool rename_over(const std::string& from, const std::string& to) {
  // Copying is not allowed for, so a move to another volume fails instead of turning into a copy
  // that could be seen half done.
  if (::MoveFileExW(host::to_wide(from).c_str(), host::to_wide(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING)) {
    return true;
  }
  set_errno();
  return false;
}

bool rename_if_free(const std::string& from, const std::string& to) {
  // Without the replace flag a taken name makes the move fail, and errno_of turns that into
  // EEXIST.
  if (::MoveFileExW(host::to_wide(from).c_str(), host::to_wide(to).c_str(), 0)) return true;
  set_errno();
  return false;
}

void remove_name(const char* path) {
  ::DeleteFileW(host::to_wide(path).c_str());
}

void at_an_ending(void (*cleanup)()) {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Stored before the handler is added, since the handler may run on another thread at once.
  ending_cleanup = cleanup;
  ::SetConsoleCtrlHandler(on_console_end, TRUE);
}

std::string temporary_folder() {
  wchar_t folder[MAX_PATH + 1] = {};
  const DWORD size = ::GetTempPathW(MAX_PATH + 1, folder);
  // On success the size leaves out the closing NUL, so it is at most MAX_PATH; a larger one is the
  // room that would have been needed, and the buffer then holds no path. The current folder stands
  // in for both failures.
  if (size == 0 || size > MAX_PATH) return ".";
  return host::kept_path(std::wstring_view(folder, size));
}

std::optional<std::vector<std::string>> names_in(const std::string& dir) {
  std::wstring pattern = host::to_wide(dir);
  // The search wants a pattern, not a folder: "C:\a" becomes "C:\a\*", while "C:\" gets no second
  // backslash.
  if (!pattern.empty() && pattern.back() != L'/' && pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  // The opening call has already filled in the first entry, so it is used before the next is asked
  // for.
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(host::to_utf8(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

std::unique_ptr<host::InputStream> open_return(const std::string& path) {
  // The folder as the system names it, and the name in it, as the
  // converter's drives open a return.
  const std::wstring wide = host::to_wide(path);
  // Asked with no buffer, the call gives the room needed with the NUL; the second call gives the
  // length without it. "C:\a.ret" gives 9, then 8. A second answer of 9 or more means the path no
  // longer fits, as when the current folder changed in between.
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return nullptr;
  std::wstring full(size, L'\0');
  const DWORD written = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (written == 0 || written >= size) return nullptr;
  full.resize(written);
  const std::string kept = host::kept_path(full);
  const std::size_t slash = kept.rfind('/');
  // A path that ends in a slash names a folder and leaves no file name to open.
  if (slash == std::string::npos || slash + 1 == kept.size()) return nullptr;
  std::string dir = kept.substr(0, slash);
  // Cutting "C:/a.ret" at its slash leaves "C:", which Windows takes as the current folder of that
  // drive; the slash put back makes it the root.
  if (dir.ends_with(':')) dir += '/';
  return host::open_windows_input(host::system_path(dir), kept.substr(slash + 1));
}

}  // namespace retfile
