// The Windows host's screen on a console of the system's own, where the
// program's output is one: under wine, run in a terminal 80 x 25 (the test
// WineConsole.* runs it under script(1)). Wine's console passes the
// sequences to that terminal without drawing them itself, so this tries the
// console's modes and what it tells, not the drawing.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>

#include "host/pc/text_renderer.h"
#include "host/win32/console_screen.h"

namespace host {
namespace {

HANDLE output() {
  return ::GetStdHandle(STD_OUTPUT_HANDLE);
}

TEST(RealConsole, IsDrawnOnWithEscapeSequencesAndGetsItsModeAndCodePageBack) {
  DWORD found = 0;
  ASSERT_TRUE(::GetConsoleMode(output(), &found)) << "standard output must be a console";
  const UINT found_code_page = ::GetConsoleOutputCP();
  TextScreen screen;
  std::unique_ptr<Renderer> renderer = open_console_renderer(screen, 1, RendererChoice::by_output);
  EXPECT_EQ(dynamic_cast<TextRenderer*>(renderer.get()), nullptr);
  DWORD drawing = 0;
  ASSERT_TRUE(::GetConsoleMode(output(), &drawing));
  EXPECT_EQ(drawing & (ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN),
            static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_PROCESSING | DISABLE_NEWLINE_AUTO_RETURN));
  EXPECT_EQ(::GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
  renderer->finish();
  restore_console_output();
  DWORD after = 0;
  ASSERT_TRUE(::GetConsoleMode(output(), &after));
  EXPECT_EQ(after, found);
  EXPECT_EQ(::GetConsoleOutputCP(), found_code_page);
}

TEST(RealConsole, TellsItsWindowAndTheRowItsCursorIsOn) {
  ConsoleTerminal terminal(output());
  int rows = 0;
  int columns = 0;
  ASSERT_TRUE(terminal.size(rows, columns));
  EXPECT_EQ(rows, 25);
  EXPECT_EQ(columns, 80);
  EXPECT_FALSE(terminal.resized());
  const int before = terminal.cursor_row();
  ASSERT_GE(before, 0);
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(output(), "one\r\ntwo\r\n", 10, &written, nullptr));
  EXPECT_EQ(terminal.cursor_row(), std::min(before + 2, rows - 1));
}

}  // namespace
}  // namespace host
