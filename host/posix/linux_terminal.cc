#include "host/posix/linux_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "host/pc/write_all.h"

namespace host {
namespace {

constexpr int kAnswerTimeoutMs = 200;

std::atomic<bool> resized_since_asked{false};

void on_resize(int) {
  resized_since_asked.store(true);
}

// The terminal tells of a new size; the screen asks for it when it next
// shows something. A caller that has its own use for the signal keeps it.
void follow_resizes() {
  struct sigaction current {};
  if (::sigaction(SIGWINCH, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = on_resize;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGWINCH, &action, nullptr);
}

// Asks for the cursor position; -1 when the terminal does not answer.
int ask_cursor_row(int fd) {
  struct termios saved {};
  if (::tcgetattr(fd, &saved) != 0) return -1;
  struct termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) return -1;
  write_all(fd, "\x1b[6n", 4);
  std::string answer;
  int row = -1;
  for (;;) {
    struct pollfd input {
      fd, POLLIN, 0
    };
    const int ready = ::poll(&input, 1, kAnswerTimeoutMs);
    // A resize meanwhile is no reason to give up on the answer.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char letter = 0;
    if (::read(fd, &letter, 1) != 1) break;
    answer.push_back(letter);
    if (letter == 'R') {
      const std::size_t open = answer.rfind("\x1b[");
      if (open != std::string::npos) row = std::atoi(answer.c_str() + open + 2) - 1;
      break;
    }
    if (answer.size() > 32) break;
  }
  ::tcsetattr(fd, TCSANOW, &saved);
  return row;
}

}  // namespace

LinuxTerminal::LinuxTerminal(int fd) : fd_(fd) {
  follow_resizes();
}

bool LinuxTerminal::size(int& rows, int& columns) {
  struct winsize size {};
  if (::ioctl(fd_, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return false;
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
}

// The answer comes back on the controlling terminal, which standard input
// may not be; a program in the background would be stopped for changing the
// terminal's mode, so it does not ask.
int LinuxTerminal::cursor_row() {
  int cursor_row = -1;
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) {
    if (::tcgetpgrp(tty) == ::getpgrp()) cursor_row = ask_cursor_row(tty);
    ::close(tty);
  }
  return cursor_row;
}

bool LinuxTerminal::resized() {
  return resized_since_asked.exchange(false);
}

}  // namespace host
