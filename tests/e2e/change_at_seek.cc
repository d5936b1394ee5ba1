// Loaded into the converter by the fault tests (LD_PRELOAD), it stands for
// another program that changes the 1988 file while the converter runs, at
// the one moment that matters: the seek back from the end of pass 1 to the
// start of pass 2. CONVERT_TEST_CHANGE names the file and what befalls it:
// "cut:PATH" cuts it to half its size, "rewrite:PATH" overwrites its last
// byte, keeping its size and its records.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

using Seek = off_t (*)(int, off_t, int);

void change_file(int fd) {
  static bool done = false;
  const char* what = std::getenv("CONVERT_TEST_CHANGE");
  if (done || what == nullptr) return;
  const char* colon = std::strchr(what, ':');
  if (colon == nullptr) return;
  const char* path = colon + 1;
  struct stat seeking {};
  struct stat named {};
  if (::fstat(fd, &seeking) != 0 || ::stat(path, &named) != 0 || seeking.st_ino != named.st_ino ||
      seeking.st_dev != named.st_dev) {
    return;
  }
  done = true;
  if (std::strncmp(what, "cut:", 4) == 0) {
    [[maybe_unused]] const int cut = ::truncate(path, named.st_size / 2);
  } else if (std::strncmp(what, "rewrite:", 8) == 0) {
    const int other = ::open(path, O_WRONLY);
    const char byte = 'y';
    [[maybe_unused]] const ssize_t written = ::pwrite(other, &byte, 1, named.st_size - 1);
    ::close(other);
  }
}

off_t seek_with(const char* name, int fd, off_t offset, int whence) {
  if (whence == SEEK_SET && offset > 0) change_file(fd);
  const auto real = reinterpret_cast<Seek>(::dlsym(RTLD_NEXT, name));
  return real(fd, offset, whence);
}

}  // namespace

extern "C" off_t lseek(int fd, off_t offset, int whence) {
  return seek_with("lseek", fd, offset, whence);
}
extern "C" off_t lseek64(int fd, off_t offset, int whence) {
  return seek_with("lseek64", fd, offset, whence);
}
