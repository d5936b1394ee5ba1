/*
 * Checks line printing, positioned text and scrolling by running the console on an in-memory
 * machine and reading its rows and cells back. A fixture sets the cursor and lets the console take
 * its starting row from it. From then on printed lines follow the console's own `current_row`, so
 * a test can move the host cursor to plant a character without changing where the next line goes.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include "host/memory/memory_machine.h"

namespace console {
namespace {

using host::MemoryMachine;

// `host` must stay declared before `console`, which is built from it. The cursor is set before
// `console_read_row`, since that call takes the row from it.
struct Screen {
  MemoryMachine host;
  Console console{host};
  explicit Screen(std::uint8_t cursor_row) {
    host.set_cursor(cursor_row, 0);
    console_read_row(console);
  }
};

// Printed lines start in column 1, hence the leading space in each expected row.
TEST(Console, LinesGoDownFromTheCursorRow) {
  Screen s(10);
  for (const char* line : {"one", "two", "three"}) console_print_line(s.console, line);
  EXPECT_EQ(s.host.row(10), " one");
  EXPECT_EQ(s.host.row(11), " two");
  EXPECT_EQ(s.host.row(12), " three");
  EXPECT_EQ(s.console.current_row, 13);
  EXPECT_EQ(s.host.row(9), "");
}

TEST(Console, AtTheBottomEachNewLineScrollsTheScreenFirst) {
  Screen s(24);
  s.host.set_cursor(0, 0);
  s.host.write_char('T', 7);
  console_print_line(s.console, "first");
  EXPECT_EQ(s.host.row(24), " first");
  EXPECT_EQ(s.host.row(0), "T");
  EXPECT_EQ(s.console.current_row, 25);  // no scroll until the next line comes
  console_print_line(s.console, "second");
  EXPECT_EQ(s.host.row(24), " second");
  EXPECT_EQ(s.host.row(23), " first");
  EXPECT_EQ(s.host.row(0), "");
  console_print_line(s.console, "third");
  EXPECT_EQ(s.host.row(22), " first");
  EXPECT_EQ(s.host.row(24), " third");
}

// From row 30 the screen still moves up by one row, not six: B goes from 24 to 23.
TEST(Console, ACursorBelowTheScreenScrollsBeforeTheFirstLine) {
  Screen s(30);
  s.host.set_cursor(24, 0);
  s.host.write_char('B', 7);
  console_print_line(s.console, "line");
  EXPECT_EQ(s.host.row(23), "B");
  EXPECT_EQ(s.host.row(24), " line");
}

TEST(Console, AnEmptyLineMovesOnAndScrollsButWritesNothing) {
  Screen s(5);
  console_put_text(s.console, 5, 0, "kept");
  console_print_line(s.console, "");
  EXPECT_EQ(s.host.row(5), "kept");
  EXPECT_EQ(s.console.current_row, 6);

  Screen bottom(25);
  bottom.host.set_cursor(24, 0);
  bottom.host.write_char('x', 7);
  console_print_line(bottom.console, "");
  EXPECT_EQ(bottom.host.row(23), "x");
  EXPECT_EQ(bottom.host.row(24), "");
}

// "ab" covers columns 1 and 2 only, as the row is not cleared first.
TEST(Console, AShortLineLeavesTheRestOfTheRowAsItWas) {
  Screen s(0);
  console_put_text(s.console, 0, 0, "0123456789");
  console_print_line(s.console, "ab");
  EXPECT_EQ(s.host.row(0), "0ab3456789");
}

// Printing a message resets `text_attribute` to 7 for good, so a caller wanting colour afterwards
// has to set it again.
TEST(Console, MessageLinesAreAlwaysNormalAndPositionedTextTakesTheAttribute) {
  Screen s(0);
  s.console.text_attribute = 0x1E;
  console_put_text(s.console, 3, 2, "hi");
  EXPECT_EQ(s.host.screen.cell(3, 2).attribute, 0x1E);
  EXPECT_EQ(s.host.screen.cell(3, 3).attribute, 0x1E);
  console_print_line(s.console, "msg");
  EXPECT_EQ(s.host.screen.cell(0, 1).attribute, 7);
  EXPECT_EQ(s.console.text_attribute, 7);
  console_put_text(s.console, 4, 0, "x");
  EXPECT_EQ(s.host.screen.cell(4, 0).attribute, 7);
}

TEST(Console, PositionedTextNeitherWrapsNorLeavesItsRow) {
  Screen s(0);
  console_put_text(s.console, 2, 75, "ABCDEFGH");
  // The cells past column 79 stay on the row, so a long path is kept whole.
  EXPECT_EQ(s.host.row(2), std::string(75, ' ') + "ABCDEFGH");
  EXPECT_EQ(s.host.row(3), "");
  // The cursor stays on the last character written.
  EXPECT_EQ(s.host.screen.cursor_row(), 2);
  // Eight characters from column 75 end at 75 + 7 = 82.
  EXPECT_EQ(s.host.screen.cursor_column(), 82);
}

TEST(Console, ScrollingBlanksWithTheNormalAttribute) {
  Screen s(0);
  s.console.text_attribute = 0x4F;
  console_put_text(s.console, 24, 0, "x");
  console_scroll_up(s.console, 1, 0, 0, 24, 79);
  EXPECT_EQ(s.host.screen.cell(24, 0), (host::Cell{' ', 7}));
  EXPECT_EQ(s.host.screen.cell(23, 0), (host::Cell{'x', 0x4F}));
  // A count of 0 blanks the whole region instead of moving it by nothing.
  console_scroll_up(s.console, 0, 0, 0, 24, 79);
  EXPECT_EQ(s.host.screen.cell(23, 0), (host::Cell{' ', 7}));
}

// The 15 characters reach column 84, beyond the region's right edge of 79, yet both moving and
// blanking must take the tail along.
TEST(Console, CellsPastColumnSeventyNineMoveWithTheirRow) {
  Screen s(25);
  console_put_text(s.console, 24, 70, "C:\\LONGPATH.R89");
  console_print_line(s.console, "next");
  EXPECT_EQ(s.host.row(23), std::string(70, ' ') + "C:\\LONGPATH.R89");
  EXPECT_EQ(s.host.row(24), " next");
  console_scroll_up(s.console, 0, 0, 0, 24, 79);
  EXPECT_EQ(s.host.row(23), "");
}

}  // namespace
}  // namespace console
