#include "host/pc/terminal_renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "driver/batch.h"
#include "host/memory/memory_machine.h"
#include "host/pc/rendered_screen.h"
#include "tests/support/return_text_fixture.h"
#include "tests/support/run_args.h"

namespace host {
namespace {

using testing_support::Arguments;

// What the terminal tells, as the test sets it.
struct TerminalState {
  int rows = 25;
  int columns = 80;
  int cursor_row = 0;
  bool resized = false;
};

class TestTerminal final : public Terminal {
 public:
  explicit TestTerminal(TerminalState& state) : state_(state) {}
  bool size(int& rows, int& columns) override {
    rows = state_.rows;
    columns = state_.columns;
    return true;
  }
  int cursor_row() override { return state_.cursor_row; }
  bool resized() override { return std::exchange(state_.resized, false); }

 private:
  TerminalState& state_;
};

// The screen as the hosts keep it, shown by the terminal renderer on a
// terminal of 25 rows whose cursor stands on the top line; every write to
// the terminal is kept. The keyboard of a PC in memory waits for its keys
// with the screen shown, as the hosts' do.
class OnTerminal final : public RenderedScreen, public Keyboard {
 public:
  explicit OnTerminal(int columns = 80) {
    terminal.columns = columns;
    renderer_ = std::make_unique<TerminalRenderer>(
        screen_, [this](std::string_view bytes) { writes.emplace_back(bytes); },
        std::make_unique<TestTerminal>(terminal));
    screen_.set_cursor(renderer_->start_row(), 0);
  }
  // The renderer's last writes come here.
  ~OnTerminal() override { renderer_.reset(); }

  TerminalState terminal;
  std::vector<std::string> writes;
  MemoryMachine pc;

  std::string bytes() const {
    std::string all;
    for (const std::string& w : writes) all += w;
    return all;
  }
  // What has been written since the last look.
  std::string taken() {
    std::string all = bytes();
    writes.clear();
    return all;
  }
  TerminalRenderer& renderer() { return static_cast<TerminalRenderer&>(*renderer_); }

  bool key_waiting() override {
    renderer_->key_wait();
    return pc.key_waiting();
  }
  std::uint8_t read_key() override { return pc.read_key(); }
};

TEST(TerminalRenderer, AMessageLineIsOneWriteWithOneCursorMoveAndOneColour) {
  OnTerminal t;
  console::Console console(t);
  console::console_print_line(console, "Invalid conversion option. Must be -1 or -2");
  ASSERT_EQ(t.writes.size(), 1u);
  EXPECT_EQ(t.writes[0], "\x1b[1;2H\x1b[0mInvalid conversion option. Must be -1 or -2");
}

TEST(TerminalRenderer, EachAttributeHasItsTerminalColours) {
  const struct {
    std::uint8_t attribute;
    const char* sgr;
  } cases[] = {
      {0x07, "0"},          // light grey on black: the terminal's own colours
      {0x00, "0;30;40"},    // black on black
      {0x01, "0;34;40"},    // the PC's blue is the terminal's 4
      {0x04, "0;31;40"},    // and its red the terminal's 1
      {0x03, "0;36;40"},    // cyan and brown swap too
      {0x06, "0;33;40"},    // brown, the terminal's yellow
      {0x0F, "0;97;40"},    // a bright text colour is one of the 90s
      {0x1E, "0;93;44"},    // yellow on blue
      {0x70, "0;30;47"},    // black on light grey
      {0x87, "0;37;40;5"},  // the high bit blinks
      {0xCE, "0;93;41;5"},  // yellow on red, blinking
  };
  for (const auto& c : cases) EXPECT_EQ(sgr_for_attribute(c.attribute), c.sgr) << +c.attribute;
}

TEST(TerminalRenderer, EachRunOfOneColourHasItsOwnColourButNoExtraMove) {
  OnTerminal t;
  console::Console console(t);
  console.text_attribute = 0x1E;
  console::console_put_text(console, 3, 3, "Converting ");
  console.text_attribute = 7;
  console::console_put_text(console, 3, 14, "C:\\A.R89");
  ASSERT_EQ(t.writes.size(), 2u);
  EXPECT_EQ(t.writes[0], "\x1b[4;4H\x1b[0;93;44mConverting ");
  // The cursor already stands where the path begins.
  EXPECT_EQ(t.writes[1], "\x1b[0mC:\\A.R89");
}

TEST(TerminalRenderer, TheKeyWaitLeavesTheCursorOnTheLastCharacterWritten) {
  OnTerminal t;
  console::Console console(t);
  console::console_print_line(console, "Press any key");
  t.renderer().key_wait();
  ASSERT_EQ(t.writes.size(), 2u);
  EXPECT_EQ(t.writes[1], "\x1b[1;14H");
  // The wait goes on without writing anything more.
  t.renderer().key_wait();
  EXPECT_EQ(t.writes.size(), 2u);
}

TEST(TerminalRenderer, TextPastColumnSeventyNineShowsAsFarAsTheTerminalIsWide) {
  const std::string path = "C:\\" + std::string(60, 'D') + "\\LONGNAME.R89";
  for (const int columns : {60, 80, 120}) {
    OnTerminal t(columns);
    console::Console console(t);
    console::console_put_text(console, 0, 15, path.c_str());
    const std::size_t shown = static_cast<std::size_t>(columns - 15);
    EXPECT_EQ(t.bytes(), "\x1b[1;16H\x1b[0m" + path.substr(0, shown)) << columns;
  }
}

// A batch of 40 returns costs the terminal a few times what the same
// screen costs as plain lines, in two writes a file: its progress line and
// its path.
TEST(TerminalRenderer, ABatchOfFortyFilesIsTwoWritesAFileAndAFewTimesThePlainLines) {
  OnTerminal t;
  std::string plain =
      " Varnel(tm) Conversion Utility (1988 -> 1989)\n"
      " Copyright (c) 1989 Varnel Software.  All rights reserved.\n"
      "\n"
      " Press any key when your 1988 data disk is ready......\n"
      "\n";
  for (int i = 10; i < 50; ++i) {
    const std::string name = "TAX" + std::to_string(i);
    t.pc.add_file("C:\\" + name + ".R88", testing_support::small_return());
    plain += " Converting... C:\\" + name + ".R89\n";
  }
  t.pc.keys.push_back('x');
  Arguments args({"-2"});
  EXPECT_EQ(driver::run_convert(t.pc, t, t, args.argc(), args.argv()), 0);
  t.renderer().finish();
  const std::size_t before_files = 3 + 1;  // the banner's lines and the cursor
  EXPECT_EQ(t.writes.size(), before_files + 2 * 40 + 1);
  EXPECT_LE(t.bytes().size(), 2 * plain.size()) << t.bytes().size() << " " << plain.size();
}

TEST(TerminalRenderer, AScrollOfTheWholeScreenIsANewlineOnTheTerminalsBottomLine) {
  OnTerminal t;
  console::Console console(t);
  for (int line = 0; line < 25; ++line) {
    console::console_print_line(console, ("L" + std::to_string(line)).c_str());
  }
  t.taken();
  console::console_print_line(console, "L25");
  // The terminal scrolls as output at its bottom does, and what leaves the
  // top goes into its scrollback as it was: no row is drawn again.
  EXPECT_EQ(t.taken(), "\x1b[25;1H\n\x1b[25;2HL25");
}

TEST(TerminalRenderer, AScrolledWindowIsDrawnAgainFromTheScreen) {
  OnTerminal t;
  console::Console console(t);
  console::console_put_text(console, 3, 10, "ABC");
  console::console_put_text(console, 4, 10, "DEF");
  t.taken();
  console::console_scroll_up(console, 1, 3, 10, 4, 12);
  // The terminal's own scrolling would move the whole width of its rows.
  EXPECT_EQ(t.taken(), "\x1b[4;11HDEF\x1b[5;11H   ");
}

TEST(TerminalRenderer, ControlBytesInDataShowAsThePcShowsThem) {
  OnTerminal t;
  console::Console console(t);
  console::console_put_text(console, 2, 0, "A\x1b[2J\x07\r\n\x9b\x7f");
  // ESC, BEL, CR, LF, the C1 introducer and DEL each as its glyph.
  EXPECT_EQ(t.taken(), "\x1b[3;1H\x1b[0mA←[2J•♪◙¢⌂");
}

TEST(TerminalRenderer, AWiderTerminalShowsWhatWasClipped) {
  OnTerminal t(20);
  console::Console console(t);
  console::console_put_text(console, 0, 15, "C:\\LONGNAME.R89");
  EXPECT_EQ(t.taken(), "\x1b[1;16H\x1b[0mC:\\LO");
  t.terminal.columns = 30;
  t.terminal.resized = true;
  t.renderer().flush();
  // The row again, as wide as the terminal now is.
  EXPECT_EQ(t.taken(), "\x1b[1;1H" + std::string(15, ' ') + "C:\\LONGNAME.R89");
}

TEST(TerminalRenderer, AfterAStopTheScreenIsDrawnAgainBelowTheShellsLines) {
  OnTerminal t;
  console::Console console(t);
  console::console_print_line(console, "Press any key");
  t.taken();
  t.terminal.cursor_row = 10;
  TerminalRenderer::note_resumed();
  t.renderer().flush();
  // From the cursor line down, in the colours the shell left reset, and
  // the whole row, since the shell may have written over any of it.
  EXPECT_EQ(t.taken(), "\x1b[11;1H\x1b[0m Press any key" + std::string(80 - 14, ' '));
}

}  // namespace
}  // namespace host
