#include "host/win32/console_screen.h"

#include <io.h>

#include <algorithm>
#include <atomic>

#include "host/pc/text_renderer.h"
#include "host/win32/descriptor_handle.h"
#include "host/win32/error_lines.h"

namespace host {
namespace {

// Escape sequences drawn, and the last column written holding the cursor
// until the next character, as a terminal does, so that the screen's
// bottom-right cell does not scroll the window.
constexpr DWORD kDrawingModes =
    ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN;

// What was changed, and how to put it back; set before the flags, for the
// handler of Ctrl-C, which runs on a thread of its own.
HANDLE changed_console = INVALID_HANDLE_VALUE;
DWORD found_mode = 0;
UINT found_code_page = 0;
BOOL(WINAPI* set_mode_call)(HANDLE, DWORD) = nullptr;
BOOL(WINAPI* set_code_page_call)(UINT) = nullptr;
std::atomic<bool> mode_changed{false};
std::atomic<bool> code_page_changed{false};

// The screen's characters are UTF-8, the PC's glyphs among them, and so
// are the names in messages on standard error, which may be the console
// when standard output is not.
void use_utf8(const ConsoleCalls& calls) {
  const UINT found = calls.get_code_page();
  if (found == 0 || found == CP_UTF8 || code_page_changed.load()) return;
  if (!calls.set_code_page(CP_UTF8)) return;
  found_code_page = found;
  set_code_page_call = calls.set_code_page;
  code_page_changed.store(true);
}

bool turn_on_drawing(HANDLE console, DWORD mode, const ConsoleCalls& calls) {
  if (mode_changed.load()) return true;
  if (!calls.set_mode(console, mode | kDrawingModes)) return false;
  changed_console = console;
  found_mode = mode;
  set_mode_call = calls.set_mode;
  mode_changed.store(true);
  // Standard error on the same console shares its screen buffer, and so
  // its mode: a bare line feed there would no longer return the cursor.
  const HANDLE errors = handle_of_descriptor(2);
  DWORD errors_mode = 0;
  if (errors != INVALID_HANDLE_VALUE && calls.get_mode(errors, &errors_mode) &&
      (errors_mode & DISABLE_NEWLINE_AUTO_RETURN) != 0) {
    return_at_error_line_feeds(true);
  }
  return true;
}

bool window(HANDLE console, int& rows, int& columns, int* cursor_row = nullptr) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(console, &info)) return false;
  rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  columns = info.srWindow.Right - info.srWindow.Left + 1;
  if (cursor_row != nullptr) *cursor_row = info.dwCursorPosition.Y - info.srWindow.Top;
  return rows > 0 && columns > 0;
}

}  // namespace

std::unique_ptr<Renderer> open_console_renderer(const TextScreen& screen, int fd,
                                                RendererChoice choice, const ConsoleCalls& calls) {
  use_utf8(calls);
  const HANDLE handle = handle_of_descriptor(fd);
  DWORD mode = 0;
  const bool console = handle != INVALID_HANDLE_VALUE && calls.get_mode(handle, &mode);
  bool terminal = choice == RendererChoice::terminal;
  if (console && choice != RendererChoice::text) {
    // A console that will not take the sequences would show them as text:
    // plain lines there, unless the terminal is asked for.
    terminal = turn_on_drawing(handle, mode, calls) || terminal;
  }
  if (terminal) {
    return TerminalRenderer::open_on(screen, fd, std::make_unique<ConsoleTerminal>(handle));
  }
  return std::make_unique<TextRenderer>(screen, fd);
}

void restore_console_output() {
  if (mode_changed.exchange(false)) {
    set_mode_call(changed_console, found_mode);
    // Only once the mode is back: a line between the two still returns.
    return_at_error_line_feeds(false);
  }
  if (code_page_changed.exchange(false)) set_code_page_call(found_code_page);
}

bool ConsoleTerminal::size(int& rows, int& columns) {
  if (!window(console_, rows_, columns_)) return false;
  rows = rows_;
  columns = columns_;
  return true;
}

int ConsoleTerminal::cursor_row() {
  int rows = 0;
  int columns = 0;
  int cursor_row = -1;
  if (!window(console_, rows, columns, &cursor_row)) return -1;
  // A window scrolled away from the cursor is brought back to it by the
  // next write.
  return std::clamp(cursor_row, 0, rows - 1);
}

bool ConsoleTerminal::resized() {
  int rows = 0;
  int columns = 0;
  return window(console_, rows, columns) && (rows != rows_ || columns != columns_);
}

}  // namespace host
