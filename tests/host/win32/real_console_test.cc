// The Windows host's screen on a console of the system's own, where the
// program's output is one: under wine, run in a terminal 80 x 25 (the test
// WineConsole.* runs it under script(1)). Wine's console passes the
// sequences to that terminal without drawing them itself, so this tries the
// console's modes and what it tells, not the drawing.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/pc/text_renderer.h"
#include "host/win32/console_screen.h"
#include "host/win32/file_streams.h"
#include "host/win32/wide_text.h"
#include "host/win32/windows_host.h"
#include "tests/support/temp_dir.h"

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

// Each way the program may end but by its own exit, in a child that shares
// the console, so that what it leaves of the console's mode is seen here.
TEST(RealConsoleDeathTest, EveryEndHandsTheConsoleBack) {
  DWORD found = 0;
  ASSERT_TRUE(::GetConsoleMode(output(), &found)) << "standard output must be a console";
  const struct {
    const char* name;
    void (*end)();
  } endings[] = {
      {"Ctrl-C",
       [] {
         ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
         ::Sleep(10000);
       }},
      {"an abort", [] { std::abort(); }},
      {"a crash", [] { ::RaiseException(0xE0000001, EXCEPTION_NONCONTINUABLE, 0, nullptr); }},
  };
  // Ctrl-C comes to every process on the console: this one lets it by,
  // and the child takes it as a user's.
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  for (const auto& ending : endings) {
    // Whatever its code (wine ends a process on Ctrl-C with 0), as long as
    // it ends there.
    EXPECT_EXIT(
        {
          ::SetConsoleCtrlHandler(nullptr, FALSE);
          WindowsHost host;
          ending.end();
        },
        [](int) { return true; }, "")
        << ending.name;
    DWORD after = 0;
    ASSERT_TRUE(::GetConsoleMode(output(), &after));
    EXPECT_EQ(after, found) << ending.name;
    ::SetConsoleMode(output(), found);
  }
  ::SetConsoleCtrlHandler(nullptr, FALSE);
}

// A new return put in place, as a batch's one at a time is.
void put_in_place(const std::string& dir, const std::string& name) {
  std::unique_ptr<OutputStream> out = create_windows_output(to_wide(dir), name);
  ASSERT_NE(out, nullptr);
  const std::uint8_t bytes[] = {1, 9, 8, 9};
  ASSERT_TRUE(out->write(bytes, sizeof bytes));
  ASSERT_TRUE(out->commit());
}

void write_empty(const std::string& path) {
  const HANDLE file = ::CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
}

// A Ctrl-C once a return is in place, in a child that shares the console;
// `tells` says whether its lines are then told or the run is stuck.
// Windows runs a death test's child from the test's start: the folder is
// the parent's, handed down by name.
void ctrl_c_after_placing(bool tells) {
  const char* handed_down = std::getenv("CONVERT_TEST_PLACING_DIR");
  std::optional<testing_support::TempDir> made;
  if (handed_down == nullptr || handed_down[0] == '\0') {
    made.emplace();
    ASSERT_EQ(::_putenv_s("CONVERT_TEST_PLACING_DIR", made->path().c_str()), 0);
  }
  const std::string dir = made ? made->path() : handed_down;
  ::SetConsoleCtrlHandler(nullptr, TRUE);
  EXPECT_EXIT(
      {
        ::SetConsoleCtrlHandler(nullptr, FALSE);
        WindowsHost host;
        put_in_place(dir, "FIRST.R89");
        ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
        // Without the wait the process would end here, FIRST.R89 untold.
        while (!an_ending_waits()) ::Sleep(1);
        write_empty(dir + "/SEEN");
        if (!tells) ::Sleep(INFINITE);
        host.told();
        put_in_place(dir, "SECOND.R89");
        std::exit(0);
      },
      [](int) { return true; }, "");
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::_putenv_s("CONVERT_TEST_PLACING_DIR", "");
  // Neither a second return put in place once the run was ending, nor a
  // temporary file left.
  const std::vector<std::string> expected = {"FIRST.R89", "SEEN"};
  EXPECT_EQ(made->list(), expected);
}

// A return's rename and the lines that tell of it are one step: a Ctrl-C
// that comes once a return is in place ends the run only once its lines are
// told, and nothing more is put in place after.
TEST(RealConsoleDeathTest, ACtrlCOnceAReturnIsPlacedEndsTheRunOnlyOnceItIsTold) {
  ctrl_c_after_placing(true);
}

// The wait has a bound: a run stuck before it tells still ends.
TEST(RealConsoleDeathTest, ACtrlCEndsARunStuckBeforeItTells) {
  ctrl_c_after_placing(false);
}

}  // namespace
}  // namespace host
