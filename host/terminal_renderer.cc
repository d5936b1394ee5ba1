#include "host/terminal_renderer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>

#include "host/pc_charset.h"
#include "host/write_all.h"

namespace host {
namespace {

constexpr int kAnswerTimeoutMs = 200;
// PC colour numbers to the terminal's: blue and red, cyan and brown swap.
constexpr int kPcToTerminalColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// What the signal handlers need to hand the terminal back.
std::atomic<int> signal_fd{-1};
std::atomic<int> signal_last_row{-1};  // the terminal row of the last text, -1: none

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
    if (::poll(&input, 1, kAnswerTimeoutMs) <= 0) break;
    char c = 0;
    if (::read(fd, &c, 1) != 1) break;
    answer.push_back(c);
    if (c == 'R') {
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

std::string sgr_for_attribute(std::uint8_t attribute) {
  // Light grey on black is how the terminal looks already.
  if (attribute == 7) return "0";
  const int foreground = kPcToTerminalColour[attribute & 0x07];
  const int background = kPcToTerminalColour[(attribute >> 4) & 0x07];
  char sgr[40];
  std::snprintf(sgr, sizeof sgr, "0;%d;%d%s",
                (attribute & 0x08) != 0 ? 90 + foreground : 30 + foreground, 40 + background,
                (attribute & 0x80) != 0 ? ";5" : "");
  return sgr;
}

TerminalRenderer::TerminalRenderer(const TextScreen& screen, int fd, int rows, int columns,
                                   int cursor_row)
    : screen_(screen), fd_(fd), rows_(std::max(rows, 1)), columns_(std::max(columns, 1)) {
  cursor_row = std::clamp(cursor_row, 0, rows_ - 1);
  // On a terminal taller than the screen, the screen's rows end on the
  // cursor line, so nothing is written over older text above it.
  if (cursor_row <= TextScreen::kRows - 1) {
    start_row_ = static_cast<std::uint8_t>(cursor_row);
    origin_ = 0;
  } else {
    start_row_ = TextScreen::kRows - 1;
    origin_ = cursor_row - (TextScreen::kRows - 1);
  }
  signal_fd.store(fd_);
}

TerminalRenderer::~TerminalRenderer() {
  finish();
  signal_fd.store(-1);
}

TerminalRenderer* TerminalRenderer::open_on(const TextScreen& screen, int fd) {
  int rows = 24;
  int columns = 80;
  struct winsize size {};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  }
  // The answer comes back on the terminal itself, which standard input may
  // not be.
  int cursor_row = -1;
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) {
    // A program in the background would be stopped for changing the
    // terminal's mode; it does not ask.
    if (::tcgetpgrp(tty) == ::getpgrp()) cursor_row = ask_cursor_row(tty);
    ::close(tty);
  }
  if (cursor_row < 0) cursor_row = rows - 1;
  return new TerminalRenderer(screen, fd, rows, columns, cursor_row);
}

bool TerminalRenderer::bring_into_view(int row) {
  const int terminal_row = origin_ + row;
  if (terminal_row < 0) return false;
  if (terminal_row >= rows_) {
    // Scroll the whole terminal, as output at its bottom does.
    const int lines = terminal_row - (rows_ - 1);
    move_to(rows_ - 1, 0);
    out_.append(static_cast<std::size_t>(lines), '\n');
    origin_ -= lines;
    const int last = signal_last_row.load();
    if (last >= 0) signal_last_row.store(std::max(last - lines, 0));
  }
  return true;
}

void TerminalRenderer::move_to(int terminal_row, int column) {
  out_ += "\x1b[" + std::to_string(terminal_row + 1) + ";" + std::to_string(column + 1) + "H";
}

void TerminalRenderer::set_attribute(std::uint8_t attribute) {
  if (attribute == current_attribute_) return;
  out_ += "\x1b[" + sgr_for_attribute(attribute) + "m";
  current_attribute_ = attribute;
}

void TerminalRenderer::draw_cell(int row, int column) {
  // What does not fit the terminal is clipped, never wrapped.
  if (column >= columns_ || !bring_into_view(row)) return;
  const Cell& cell = screen_.cell(row, column);
  move_to(origin_ + row, column);
  set_attribute(cell.attribute);
  out_ += pc_glyph(cell.character);
  signal_last_row.store(std::max(signal_last_row.load(), origin_ + row));
}

void TerminalRenderer::cell_written(int row, int column) {
  if (row >= TextScreen::kRows || column >= TextScreen::kColumns) return;
  draw_cell(row, column);
  flush();
}

void TerminalRenderer::scrolled(std::uint8_t lines, std::uint8_t top, std::uint8_t left,
                                std::uint8_t bottom, std::uint8_t right) {
  const int last_row = std::min<int>(bottom, TextScreen::kRows - 1);
  const int last_column = std::min<int>(right, TextScreen::kColumns - 1);
  if (top > last_row || left > last_column) return;
  if (lines != 0 && top == 0 && left == 0 && last_row == TextScreen::kRows - 1 &&
      last_column == TextScreen::kColumns - 1) {
    // The whole screen moves up: the text stays where it is on the
    // terminal and the screen's rows move down over it; the rows that come
    // free lie below everything written, blank.
    origin_ += std::min<int>(lines, TextScreen::kRows);
    flush();
    return;
  }
  // Anything else is drawn again from the screen, row by row.
  for (int row = top; row <= last_row; ++row) {
    const int terminal_row = origin_ + row;
    if (terminal_row < 0 || terminal_row >= rows_) continue;
    for (int column = left; column <= std::min(last_column, columns_ - 1); ++column) {
      move_to(terminal_row, column);
      const Cell& cell = screen_.cell(row, column);
      set_attribute(cell.attribute);
      out_ += pc_glyph(cell.character);
    }
  }
  flush();
}

void TerminalRenderer::flush() {
  write_all(fd_, out_.data(), out_.size());
  out_.clear();
}

void TerminalRenderer::finish() {
  if (finished_) return;
  finished_ = true;
  out_ += "\x1b[0m";
  const int last = signal_last_row.load();
  if (last >= 0) {
    // A fresh line below the last text, so the prompt overwrites nothing.
    move_to(last, 0);
    out_ += "\r\n";
  }
  flush();
  signal_last_row.store(-1);
}

void TerminalRenderer::restore_after_signal() {
  const int fd = signal_fd.load();
  if (fd < 0) return;
  char sequence[48] = "\x1b[0m";
  std::size_t length = 4;
  const int last = signal_last_row.load();
  if (last >= 0) {
    // ESC [ row ; 1 H, then CR LF, written without any library help.
    char digits[12];
    int count = 0;
    for (int value = last + 1; value > 0 && count < 11; value /= 10) {
      digits[count++] = static_cast<char>('0' + value % 10);
    }
    sequence[length++] = '\x1b';
    sequence[length++] = '[';
    while (count > 0) sequence[length++] = digits[--count];
    for (char c : {';', '1', 'H', '\r', '\n'}) sequence[length++] = c;
  }
  write_all(fd, sequence, length);
}

}  // namespace host
