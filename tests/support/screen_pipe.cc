#include "tests/support/screen_pipe.h"

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace testing_support {
namespace {

#ifdef _WIN32
bool make_pipe(int fds[2]) {
  return ::_pipe(fds, 1 << 16, _O_BINARY) == 0;
}
void close_fd(int fd) {
  ::_close(fd);
}
// What waits in the pipe, without waiting for more.
int read_waiting(int fd, char* buffer, unsigned size) {
  DWORD waiting = 0;
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr) || waiting == 0) return 0;
  return ::_read(fd, buffer, waiting < size ? waiting : size);
}
#else
bool make_pipe(int fds[2]) {
  return ::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0;
}
void close_fd(int fd) {
  ::close(fd);
}
int read_waiting(int fd, char* buffer, unsigned size) {
  return static_cast<int>(::read(fd, buffer, size));
}
#endif

}  // namespace

ScreenPipe::ScreenPipe() {
  int fds[2] = {-1, -1};
  if (make_pipe(fds)) {
    read_ = fds[0];
    write_ = fds[1];
  }
}

ScreenPipe::~ScreenPipe() {
  close_fd(read_);
  close_fd(write_);
}

std::string ScreenPipe::taken() {
  std::string text;
  char buffer[4096];
  for (int got; (got = read_waiting(read_, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

}  // namespace testing_support
