// Loaded into the converter by the tests (LD_PRELOAD), it stands for a disk
// that fails, is slow or is watched, each chosen by a variable:
//   CONVERT_TEST_FAIL_FLUSH_SIZE  the flush of every file of this size fails
//                                 with EIO, as a disk's write error would say
//   CONVERT_TEST_FAIL_DIRECTORY_FLUSH  every flush of a directory, and of
//                                 a whole file system, fails with EIO, as a
//                                 disk that cannot keep names would say
//   CONVERT_TEST_TRACE            a file to which every flush, every name
//                                 given and every write to standard output
//                                 or standard error is told, in order:
//                                   data INODE        a file's data flushed
//                                   name INODE NAME   a file renamed or linked
//                                                     to NAME
//                                   dir INODE         a directory flushed
//                                   file system begun a flush of a whole file
//                                                     system called
//                                   file system       ... and done (after the
//                                                     data lines of its files)
//                                   told FD TEXT      TEXT written to FD 1 or 2
//   CONVERT_TEST_SLOW_NAMING_MS   every rename and link waits this long before
//                                 it is done and again after
//   CONVERT_TEST_NO_UNNAMED_FILES a file without a name cannot be made
//                                 (O_TMPFILE), as on file systems without it
//   CONVERT_TEST_NO_MEMORY_FOR_LISTINGS  no directory can be listed
//                                 (fdopendir), as the system's memory ran out
//   CONVERT_TEST_NO_OPENAT2       openat2 is refused with ENOSYS, as on a
//                                 kernel without it
//   CONVERT_TEST_NO_PROC          no link below /proc can be read, as where
//                                 /proc is not mounted
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

template <typename Function>
Function real(const char* name) {
  return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

using Write = ssize_t (*)(int, const void*, size_t);

void trace(const char* text, size_t size) {
  static const char* path = std::getenv("CONVERT_TEST_TRACE");
  static const int fd =
      path == nullptr ? -1 : ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  static const auto write = real<Write>("write");
  if (fd >= 0) write(fd, text, size);
}

void trace_inode(const char* what, ino_t inode, const char* name = nullptr) {
  char line[512];
  const int size =
      std::snprintf(line, sizeof line, "%s %llu%s%s\n", what,
                    static_cast<unsigned long long>(inode), name ? " " : "", name ? name : "");
  if (size > 0) trace(line, static_cast<size_t>(size) < sizeof line ? size : sizeof line - 1);
}

void slow_naming() {
  const char* ms = std::getenv("CONVERT_TEST_SLOW_NAMING_MS");
  if (ms == nullptr) return;
  const long wait = std::atol(ms);
  timespec time{wait / 1000, (wait % 1000) * 1000000};
  while (::nanosleep(&time, &time) != 0 && errno == EINTR) {
  }
}

}  // namespace

extern "C" int fdatasync(int fd) {
  const char* size = std::getenv("CONVERT_TEST_FAIL_FLUSH_SIZE");
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  if (size != nullptr && known && info.st_size == std::atol(size)) {
    errno = EIO;
    return -1;
  }
  const int result = real<int (*)(int)>("fdatasync")(fd);
  if (result == 0 && known) trace_inode("data", info.st_ino);
  return result;
}

extern "C" int fsync(int fd) {
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  if (known && S_ISDIR(info.st_mode) && std::getenv("CONVERT_TEST_FAIL_DIRECTORY_FLUSH")) {
    errno = EIO;
    return -1;
  }
  const int result = real<int (*)(int)>("fsync")(fd);
  if (result == 0 && known) trace_inode(S_ISDIR(info.st_mode) ? "dir" : "data", info.st_ino);
  return result;
}

// The file open as `fd`, asked of the kernel itself: a flush of the file
// system runs on a thread of its own, while the converter closes files on
// another, which a race detector watching the C library's calls would take
// for a race of the converter's own.
namespace {
bool stat_of_open_file(int fd, struct stat& info) {
  return real<long (*)(long, ...)>("syscall")(SYS_fstat, fd, &info) == 0;
}
}  // namespace

// A flush of the whole file system flushes every file open here; it fails
// as the flush of the failing size would, where one of them has that size.
extern "C" int syncfs(int fd) {
  if (std::getenv("CONVERT_TEST_FAIL_DIRECTORY_FLUSH") != nullptr) {
    errno = EIO;
    return -1;
  }
  const char* fail_size = std::getenv("CONVERT_TEST_FAIL_FLUSH_SIZE");
  std::vector<ino_t> flushed;
  if (DIR* open_files = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(open_files)) {
      struct stat info {};
      if (entry->d_name[0] == '.' || !stat_of_open_file(std::atoi(entry->d_name), info) ||
          !S_ISREG(info.st_mode)) {
        continue;
      }
      if (fail_size != nullptr && info.st_size == std::atoll(fail_size)) {
        ::closedir(open_files);
        errno = EIO;
        return -1;
      }
      flushed.push_back(info.st_ino);
    }
    ::closedir(open_files);
  }
  trace("file system begun\n", 18);
  const int result = real<int (*)(int)>("syncfs")(fd);
  if (result == 0) {
    for (const ino_t inode : flushed) trace_inode("data", inode);
    trace("file system\n", 12);
  }
  return result;
}

extern "C" int renameat(int old_dir, const char* old_name, int new_dir, const char* new_name) {
  slow_naming();
  struct stat info {};
  const bool known = ::fstatat(old_dir, old_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
  const int result = real<int (*)(int, const char*, int, const char*)>("renameat")(
      old_dir, old_name, new_dir, new_name);
  if (result == 0 && known) trace_inode("name", info.st_ino, new_name);
  slow_naming();
  return result;
}

extern "C" int rename(const char* old_name, const char* new_name) {
  slow_naming();
  struct stat info {};
  const bool known = ::lstat(old_name, &info) == 0;
  const int done = real<int (*)(const char*, const char*)>("rename")(old_name, new_name);
  if (done == 0 && known) trace_inode("name", info.st_ino, new_name);
  slow_naming();
  return done;
}

extern "C" int link(const char* old_name, const char* new_name) {
  slow_naming();
  const int done = real<int (*)(const char*, const char*)>("link")(old_name, new_name);
  struct stat info {};
  if (done == 0 && ::lstat(new_name, &info) == 0) trace_inode("name", info.st_ino, new_name);
  slow_naming();
  return done;
}

extern "C" int linkat(int old_dir, const char* old_name, int new_dir, const char* new_name,
                      int flags) {
  slow_naming();
  const int result = real<int (*)(int, const char*, int, const char*, int)>("linkat")(
      old_dir, old_name, new_dir, new_name, flags);
  struct stat info {};
  if (result == 0 && ::fstatat(new_dir, new_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    trace_inode("name", info.st_ino, new_name);
  }
  slow_naming();
  return result;
}

extern "C" int openat(int dir, const char* name, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("CONVERT_TEST_NO_UNNAMED_FILES") != nullptr) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real<int (*)(int, const char*, int, ...)>("openat")(dir, name, flags, mode);
}

extern "C" DIR* fdopendir(int fd) {
  if (std::getenv("CONVERT_TEST_NO_MEMORY_FOR_LISTINGS") != nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  return real<DIR* (*)(int)>("fdopendir")(fd);
}

extern "C" ssize_t readlink(const char* path, char* target, size_t size) {
  if (std::strncmp(path, "/proc/", 6) == 0 && std::getenv("CONVERT_TEST_NO_PROC") != nullptr) {
    errno = ENOENT;
    return -1;
  }
  return real<ssize_t (*)(const char*, char*, size_t)>("readlink")(path, target, size);
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  static const auto write = real<Write>("write");
  const ssize_t written = write(fd, data, size);
  if ((fd == STDOUT_FILENO || fd == STDERR_FILENO) && written > 0) {
    char line[4096];
    int length = std::snprintf(line, sizeof line, "told %d ", fd);
    for (ssize_t i = 0; i < written && length < static_cast<int>(sizeof line) - 1; ++i) {
      const char c = static_cast<const char*>(data)[i];
      line[length++] = c == '\n' ? ' ' : c;
    }
    line[length++] = '\n';
    trace(line, static_cast<size_t>(length));
  }
  return written;
}

// The converter calls syscall() for openat2 alone; any other call is handed
// on with the most arguments a system call takes, as the C library's own
// syscall() reads them.
extern "C" long syscall(long number, ...) {
  va_list arguments;
  va_start(arguments, number);
  long a[6];
  for (long& argument : a) argument = va_arg(arguments, long);
  va_end(arguments);
  if (number == SYS_openat2 && std::getenv("CONVERT_TEST_NO_OPENAT2") != nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return real<long (*)(long, ...)>("syscall")(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
