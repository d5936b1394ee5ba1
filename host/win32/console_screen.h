// The BIOS screen on Windows. On a console that takes escape sequences
// (ENABLE_VIRTUAL_TERMINAL_PROCESSING) it is drawn as on a Linux terminal;
// on a pipe, a file, or a console that will not take them, it is plain
// lines. CONVERT_SCREEN=text or =terminal decides instead. What the screen
// changes of the console (its output mode, its code page) is put back as it
// was found at every way out: the end, Ctrl-C, the window closing.
#pragma once

#include <windows.h>

#include <memory>

#include "host/pc/renderer.h"
#include "host/pc/terminal_renderer.h"

namespace host {

// The console calls the choice is made with: the system's own, or a test's
// stand-in for a console that is not there.
struct ConsoleCalls {
  BOOL(WINAPI* get_mode)(HANDLE, LPDWORD) = ::GetConsoleMode;
  BOOL(WINAPI* set_mode)(HANDLE, DWORD) = ::SetConsoleMode;
  UINT(WINAPI* get_code_page)() = ::GetConsoleOutputCP;
  BOOL(WINAPI* set_code_page)(UINT) = ::SetConsoleOutputCP;
};

// The renderer for the screen written to `fd`, with CONVERT_SCREEN's
// `choice`.
std::unique_ptr<Renderer> open_console_renderer(const TextScreen& screen, int fd,
                                                RendererChoice choice,
                                                const ConsoleCalls& calls = {});

// The console's output mode and code page as they were found, once. Safe in
// the handler of Ctrl-C and of the window closing.
void restore_console_output();

// The console window, as GetConsoleScreenBufferInfo tells of it: its rows
// and columns are the terminal's, and the cursor row is counted from its top.
class ConsoleTerminal final : public Terminal {
 public:
  explicit ConsoleTerminal(HANDLE console) : console_(console) {}

  bool size(int& rows, int& columns) override;
  int cursor_row() override;
  // A console tells of no resize: its window is compared with the one last
  // told.
  bool resized() override;

 private:
  HANDLE console_;
  int rows_ = 0;
  int columns_ = 0;
};

}  // namespace host
