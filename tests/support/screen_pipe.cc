#include "tests/support/screen_pipe.h"

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include "host/win32/descriptor_handle.h"
#else
#include <unistd.h>
#endif

namespace testing_support {
namespace {

// Neither end waits: the test reads only after it has written, so a write
// that waited for room would wait for ever.
#ifdef _WIN32
void close_fd(int fd) {
  ::_close(fd);
}
bool make_pipe(int fds[2]) {
  if (::_pipe(fds, 1 << 16, _O_BINARY) != 0) return false;
  // A write into a full pipe then puts what fits, and none once it is full.
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  if (::SetNamedPipeHandleState(host::handle_of_descriptor(fds[1]), &mode, nullptr, nullptr)) {
    return true;
  }
  close_fd(fds[0]);
  close_fd(fds[1]);
  return false;
}
// What waits in the pipe, without waiting for more.
int read_waiting(int fd, char* buffer, unsigned size) {
  DWORD waiting = 0;
  if (!::PeekNamedPipe(host::handle_of_descriptor(fd), nullptr, 0, nullptr, &waiting, nullptr) ||
      waiting == 0) {
    return 0;
  }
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
