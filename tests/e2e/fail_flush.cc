// Loaded into the converter by the group commit tests (LD_PRELOAD), it
// stands for a disk that fails to take some files' data: the flush of every
// file of the size in CONVERT_TEST_FAIL_FLUSH_SIZE fails with EIO, as a
// disk's write error would report.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern "C" int fdatasync(int fd) {
  const char* size = std::getenv("CONVERT_TEST_FAIL_FLUSH_SIZE");
  struct stat info {};
  if (size != nullptr && ::fstat(fd, &info) == 0 && info.st_size == std::atol(size)) {
    errno = EIO;
    return -1;
  }
  using Flush = int (*)(int);
  static const auto real = reinterpret_cast<Flush>(::dlsym(RTLD_NEXT, "fdatasync"));
  return real(fd);
}
