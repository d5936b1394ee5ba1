/*
 * Turns message lines and positioned text into calls on the BIOS screen. The helpers in the
 * unnamed namespace draw without flushing; each public drawing function calls them and flushes
 * once at its end. The row and attribute they share live in the Console, so console_read_row has
 * to run before the first message line for messages to start at the cursor.
 */
#include "console/console.h"

#include <string_view>

namespace console {
namespace {

// The BIOS takes rows, columns and counts as bytes.
std::uint8_t as_byte(std::int16_t value) {
  return static_cast<std::uint8_t>(value & 0xFF);
}

void put_char(Console& console, std::int16_t row, std::int16_t column, char character) {
  // A cell the BIOS cannot address is not written, rather than wrapped
  // round onto another one.
  if (row < 0 || row > 0xFF || column < 0 || column > 0xFF) return;
  console.screen->set_cursor(as_byte(row), as_byte(column));
  console.screen->write_char(static_cast<std::uint8_t>(character), console.text_attribute);
}

// The cells of the text the BIOS can address are written in one call.
void put_text(Console& console, std::int16_t row, std::int16_t column, const char* text) {
  if (row < 0 || row > 0xFF) return;
  // Characters left of column 0 are skipped: "abcdef" at column -3 writes "def" at column 0.
  for (; *text != '\0' && column < 0; ++text) ++column;
  std::string_view addressable(text);
  if (addressable.empty() || column > 0xFF) return;
  // Cut at column 255, the last a byte can hold: from column 250 at most 6 characters go out.
  addressable = addressable.substr(0, static_cast<std::size_t>(0x100 - column));
  console.screen->write_text(as_byte(row), as_byte(column), addressable, console.text_attribute);
}

// Nothing is range-checked here: each value is cut to its low byte, so -1 becomes 255.
void scroll_up(Console& console, std::int16_t lines, std::int16_t top, std::int16_t left,
               std::int16_t bottom, std::int16_t right) {
  console.screen->scroll_up(as_byte(lines), kNormalAttribute, as_byte(top), as_byte(left),
                            as_byte(bottom), as_byte(right));
}

}  // namespace

void console_read_row(Console& console) {
  console.current_row = console.screen->cursor_row();
}

void console_put_char(Console& console, std::int16_t row, std::int16_t column, char character) {
  put_char(console, row, column, character);
  console.screen->flush();
}

void console_put_text(Console& console, std::int16_t row, std::int16_t column, const char* text) {
  put_text(console, row, column, text);
  console.screen->flush();
}

void console_scroll_up(Console& console, std::int16_t lines, std::int16_t top, std::int16_t left,
                       std::int16_t bottom, std::int16_t right) {
  scroll_up(console, lines, top, left, bottom, right);
  console.screen->flush();
}

void console_print_line(Console& console, const char* text) {
  console.text_attribute = kNormalAttribute;
  // The row may stand one past the bottom after a message; the scroll waits until another line
  // needs the room.
  if (console.current_row > kLastRow) {
    scroll_up(console, 1, 0, 0, kLastRow, kLastColumn);
    console.current_row = kLastRow;
  }
  // put_text writes nothing for an empty text, so an empty line has a call of its own.
  if (*text == '\0') console.screen->empty_line(as_byte(console.current_row));
  put_text(console, console.current_row, 1, text);
  ++console.current_row;
  console.screen->flush();
}

}  // namespace console
