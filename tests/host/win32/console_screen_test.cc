#include "host/win32/console_screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <string>
#include <vector>

#include "host/pc/text_renderer.h"
#include "host/pc/write_all.h"
#include "tests/support/screen_pipe.h"

namespace host {
namespace {

using Pipe = testing_support::ScreenPipe;

// A console as the test tells it to answer, on a handle that is none.
struct StandIn {
  bool takes_sequences = true;
  // A handle it is not a console for, as standard error redirected.
  HANDLE not_a_console = INVALID_HANDLE_VALUE;
  std::vector<DWORD> modes_set;
  std::vector<UINT> code_pages_set;
};
StandIn stand_in;

constexpr DWORD kFoundMode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
constexpr UINT kFoundCodePage = 437;

// One screen buffer: every handle on it tells the mode last set.
BOOL WINAPI get_mode(HANDLE handle, LPDWORD mode) {
  if (handle == stand_in.not_a_console) return FALSE;
  *mode = stand_in.modes_set.empty() ? kFoundMode : stand_in.modes_set.back();
  return TRUE;
}
BOOL WINAPI set_mode(HANDLE, DWORD mode) {
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 && !stand_in.takes_sequences) return FALSE;
  stand_in.modes_set.push_back(mode);
  return TRUE;
}
UINT WINAPI get_code_page() {
  return kFoundCodePage;
}
BOOL WINAPI set_code_page(UINT code_page) {
  stand_in.code_pages_set.push_back(code_page);
  return TRUE;
}
constexpr ConsoleCalls kStandIn{get_mode, set_mode, get_code_page, set_code_page};

bool is_plain_lines(const std::unique_ptr<Renderer>& renderer) {
  return dynamic_cast<TextRenderer*>(renderer.get()) != nullptr;
}

class ConsoleScreen : public testing::Test {
 protected:
  void SetUp() override { stand_in = StandIn{}; }
  void TearDown() override { restore_console_output(); }
  TextScreen screen;
};

TEST_F(ConsoleScreen, APipeAFileOrTheNullDeviceGetPlainLines) {
  Pipe pipe;
  wchar_t folder[MAX_PATH + 1];
  ASSERT_NE(::GetTempPathW(MAX_PATH + 1, folder), 0u);
  const std::wstring file_name = std::wstring(folder) + L"console-screen-test.txt";
  const int file = ::_wopen(file_name.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY,
                            _S_IREAD | _S_IWRITE);
  const int null_device = ::_wopen(L"NUL", _O_WRONLY | _O_BINARY);
  ASSERT_GE(file, 0);
  ASSERT_GE(null_device, 0);
  for (const int fd : {pipe.fd(), file, null_device}) {
    EXPECT_TRUE(is_plain_lines(open_console_renderer(screen, fd, RendererChoice::by_output))) << fd;
  }
  EXPECT_EQ(pipe.taken(), "");
  ::_close(file);
  ::_close(null_device);
  ::_wunlink(file_name.c_str());
}

TEST_F(ConsoleScreen, AConsoleThatTakesTheSequencesIsDrawnOnAndGetsItsModesBack) {
  Pipe pipe;
  EXPECT_FALSE(is_plain_lines(
      open_console_renderer(screen, pipe.fd(), RendererChoice::by_output, kStandIn)));
  // Its bottom-right cell must not scroll it: the cursor waits there as a
  // terminal's does.
  const DWORD drawing = ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING |
                        DISABLE_NEWLINE_AUTO_RETURN | kFoundMode;
  EXPECT_EQ(stand_in.modes_set, std::vector<DWORD>{drawing});
  EXPECT_EQ(stand_in.code_pages_set, std::vector<UINT>{CP_UTF8});
  restore_console_output();
  EXPECT_EQ(stand_in.modes_set, (std::vector<DWORD>{drawing, kFoundMode}));
  EXPECT_EQ(stand_in.code_pages_set, (std::vector<UINT>{CP_UTF8, kFoundCodePage}));
  // Every way out restores: the second does nothing more.
  restore_console_output();
  EXPECT_EQ(stand_in.modes_set.size(), 2u);
  EXPECT_EQ(stand_in.code_pages_set.size(), 2u);
}

TEST_F(ConsoleScreen, AConsoleThatRefusesTheSequencesGetsPlainLinesAndItsModeUntouched) {
  stand_in.takes_sequences = false;
  Pipe pipe;
  EXPECT_TRUE(is_plain_lines(
      open_console_renderer(screen, pipe.fd(), RendererChoice::by_output, kStandIn)));
  restore_console_output();
  EXPECT_EQ(stand_in.modes_set, std::vector<DWORD>{});
  // Its code page is put back all the same.
  EXPECT_EQ(stand_in.code_pages_set, (std::vector<UINT>{CP_UTF8, kFoundCodePage}));
}

TEST_F(ConsoleScreen, ConvertScreenDecidesInstead) {
  {
    Pipe pipe;
    EXPECT_TRUE(
        is_plain_lines(open_console_renderer(screen, pipe.fd(), RendererChoice::text, kStandIn)));
    EXPECT_EQ(stand_in.modes_set, std::vector<DWORD>{});
  }
  {
    // Drawn into the pipe as it would be on a console whose cursor is on its
    // bottom line: the size and the cursor are not told.
    Pipe pipe;
    const auto renderer = open_console_renderer(screen, pipe.fd(), RendererChoice::terminal);
    EXPECT_FALSE(is_plain_lines(renderer));
    screen.set_cursor(renderer->start_row(), 1);
    screen.write_char('A', 0x1E);
    renderer->cell_written(renderer->start_row(), 1);
    renderer->flush();
    EXPECT_EQ(pipe.taken(), "\x1b[24;2H\x1b[0;93;44mA");
  }
}

// Standard error in place of the test's own for a while.
class ErrorsInto {
 public:
  explicit ErrorsInto(int fd) : saved_(::_dup(2)) { ::_dup2(fd, 2); }
  ~ErrorsInto() {
    ::_dup2(saved_, 2);
    ::_close(saved_);
  }
  ErrorsInto(const ErrorsInto&) = delete;
  ErrorsInto& operator=(const ErrorsInto&) = delete;

 private:
  int saved_;
};

TEST_F(ConsoleScreen, LinesOnStandardErrorReturnToTheFirstColumnOnlyOnTheDrawnConsole) {
  const std::string lines = "retconvert: CONVERT_REPORT: one\nA:\\X.R88 two\n";
  // Longer than what goes out at once, with line feeds on either side of
  // each piece's end.
  std::string long_lines;
  std::string long_returned;
  for (int line = 0; line < 40; ++line) {
    long_lines += std::string(static_cast<std::size_t>(line), 'x') + "\n";
    long_returned += std::string(static_cast<std::size_t>(line), 'x') + "\r\n";
  }
  const struct {
    const char* errors;
    bool errors_a_console;
    bool restored_first;
    std::string text;
    std::string expected;
  } cases[] = {
      {"the console drawn on", true, false, lines,
       "retconvert: CONVERT_REPORT: one\r\nA:\\X.R88 two\r\n"},
      {"the console drawn on, many lines", true, false, long_lines, long_returned},
      // A script reads the report from there byte for byte.
      {"a file or a pipe", false, false, lines, lines},
      {"the console once its mode is back", true, true, lines, lines},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.errors);
    stand_in = StandIn{};
    Pipe screen_pipe;
    Pipe errors;
    {
      const ErrorsInto redirected(errors.fd());
      if (!each.errors_a_console) {
        stand_in.not_a_console = reinterpret_cast<HANDLE>(::_get_osfhandle(2));
      }
      const auto renderer =
          open_console_renderer(screen, screen_pipe.fd(), RendererChoice::by_output, kStandIn);
      EXPECT_FALSE(is_plain_lines(renderer));
      if (each.restored_first) restore_console_output();
      EXPECT_TRUE(write_all(2, each.text.data(), each.text.size()));
      restore_console_output();
    }
    EXPECT_EQ(errors.taken(), each.expected);
  }
}

}  // namespace
}  // namespace host
