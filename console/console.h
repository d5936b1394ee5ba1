// The text console: message lines one below the other from the row where the
// cursor stood at start, scrolling the screen up once they pass the bottom,
// and positioned text at a row and column. Every character goes straight to
// the BIOS screen and nothing wraps; what one operation wrote is shown when
// it ends.
#pragma once

#include <cstdint>

#include "host/host.h"

namespace console {

constexpr std::int16_t kLastRow = 24;
constexpr std::int16_t kLastColumn = 79;
constexpr std::uint8_t kNormalAttribute = 7;

struct Console {
  explicit Console(host::Screen& bios_screen) : screen(&bios_screen) {}

  host::Screen* screen;
  // The row of the next message line.
  std::int16_t current_row = 0;
  // The attribute of every character written; "-Z" sets it, every message
  // line sets it back to normal.
  std::uint8_t text_attribute = kNormalAttribute;
};

void console_read_row(Console& console);
void console_put_char(Console& console, std::int16_t row, std::int16_t column, char character);
void console_put_text(Console& console, std::int16_t row, std::int16_t column, const char* text);
void console_scroll_up(Console& console, std::int16_t lines, std::int16_t top, std::int16_t left,
                       std::int16_t bottom, std::int16_t right);
void console_print_line(Console& console, const char* text);

}  // namespace console
