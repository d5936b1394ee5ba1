/*
 * Puts each host file call onto POSIX system calls, which take the path bytes as they are and
 * leave the reason for a failure in errno themselves. A descriptor handed out belongs to the
 * caller until close_file. Reads and writes hide interruptions by signals, so callers see only
 * real failures. The state kept between calls is the cleanup function, which at_an_ending stores
 * once and the signal handler runs before the program ends.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host/posix/ending_signals.h"
#include "host/posix/file_streams.h"
#include "tools/retfile/system_files.h"

namespace retfile {
namespace {

void (*ending_cleanup)() = nullptr;

void on_ending_signal(int signal_number) {
  if (ending_cleanup != nullptr) ending_cleanup();
  // The handler was reset to the default on entry: raised again, the
  // signal ends the program as it would have.
  std::raise(signal_number);
}

// The slash is kept, so that "/a" gives "/" and not an empty name; a path without a slash lies in
// the current directory.
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int open_for_reading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // A directory opens for reading without an error, and only a later read would fail. errno is set
  // after the close, which could change it.
  if (reads_a_directory(fd)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

bool reads_a_directory(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

long long read_on(int fd, void* data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(fd, data, size);
    // A signal that came before any byte was read is no failure, so the call is made again. A
    // short count goes to the caller as it is.
    if (got >= 0 || errno != EINTR) return got;
  }
}

long long read_at(int fd, void* data, std::size_t size, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) return got;
  }
}

bool write_at(int fd, const void* data, std::size_t size, std::uint64_t offset) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A call that wrote nothing sets no reason, so one is given here; going round again might
      // never end.
      if (put == 0) errno = EIO;
      return false;
    }
    // One call may write less than it was given: of 10 bytes for offset 100, 6 written leave 4 for
    // offset 106.
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool close_file(int fd) {
  return ::close(fd) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int error_reaching(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? 0 : errno;
}

bool anything_at(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::optional<std::string> real_path(const std::string& path) {
  // Given no buffer, realpath allocates one of the right size with malloc, hence the free once the
  // name is copied.
  char* const real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string found = real;
  std::free(real);
  return found;
}

int create_new(const std::string& path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool flush_data(int fd) {
  // The data and the size: all a file read back needs.
  return ::fdatasync(fd) == 0;
}

bool flush_names_beside(const std::string& path) {
  const int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  // A file system that cannot flush a directory says EINVAL, and keeps its
  // names as it keeps them.
  const bool flushed = ::fsync(dir) == 0 || errno == EINVAL;
  // The close could overwrite errno, which tells the caller why the flush failed.
  const int error = errno;
  ::close(dir);
  errno = error;
  return flushed;
}

bool rename_over(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

bool rename_if_free(const std::string& from, const std::string& to) {
  // A link fails when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

void remove_name(const char* path) {
  ::unlink(path);
}

void at_an_ending(void (*cleanup)()) {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Stored before the handlers are installed, so that a signal arriving at once finds it.
  ending_cleanup = cleanup;
  // Its own faults among them, so that even then the cleanup is done; and
  // a reader of standard output that goes away.
  host::catch_ending_signals(on_ending_signal, {SIGPIPE});
  // With the signal ignored, a write past the limit fails with EFBIG and the program goes on to
  // report it.
  std::signal(SIGXFSZ, SIG_IGN);
}

std::string temporary_folder() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

std::optional<std::vector<std::string>> names_in(const std::string& dir) {
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream)) {
    // This views the directory stream's own storage, which the next readdir may reuse, so the
    // names kept are copied.
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  return names;
}

std::unique_ptr<host::InputStream> open_return(const std::string& path) {
  const int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return nullptr;
  std::unique_ptr<host::InputStream> input = host::open_host_input(dir, name_of(path));
  ::close(dir);
  return input;
}

}  // namespace retfile
