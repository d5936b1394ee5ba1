/*
 * Scrolls and writes change the cell array in place, cut to the rows and columns it holds, while
 * the cursor is stored as given and may lie below the last row.
 */
#include "host/pc/text_screen.h"

#include <algorithm>

namespace host {

// A window ending at 79 or beyond runs on to column 255; one ending at 78 stops there.
int last_scrolled_column(std::uint8_t right) {
  return right >= TextScreen::kColumns - 1 ? TextScreen::kKeptColumns - 1 : right;
}

void TextScreen::set_cursor(std::uint8_t row, std::uint8_t column) {
  cursor_row_ = row;
  cursor_column_ = column;
}

void TextScreen::scroll_up(std::uint8_t lines, std::uint8_t blank_attribute, std::uint8_t top,
                           std::uint8_t left, std::uint8_t bottom, std::uint8_t right) {
  const int last_row = std::min<int>(bottom, kRows - 1);
  const int last_column = last_scrolled_column(right);
  if (top > last_row || left > last_column) return;
  const int height = last_row - top + 1;
  const int shift = (lines == 0 || lines > height) ? height : lines;
  // Top down, so each source row is read before it is overwritten; a shift of the full height
  // blanks every row.
  for (int row = top; row <= last_row; ++row) {
    for (int column = left; column <= last_column; ++column) {
      cells_[row][column] =
          (row + shift <= last_row) ? cells_[row + shift][column] : Cell{' ', blank_attribute};
    }
  }
}

void TextScreen::write_char(std::uint8_t character, std::uint8_t attribute) {
  if (cursor_row_ >= kRows) return;
  cells_[cursor_row_][cursor_column_] = Cell{character, attribute};
}

int TextScreen::write_text(std::uint8_t row, std::uint8_t column, std::string_view text,
                           std::uint8_t attribute) {
  // From column 250, a text of 10 is cut to 6; only an empty text gives 0.
  const int columns =
      static_cast<int>(std::min(text.size(), static_cast<std::size_t>(kKeptColumns - column)));
  if (columns == 0) return 0;
  set_cursor(row, static_cast<std::uint8_t>(column + columns - 1));
  if (row >= kRows) return columns;
  for (int at = 0; at < columns; ++at) {
    cells_[row][column + at] =
        Cell{static_cast<std::uint8_t>(text[static_cast<std::size_t>(at)]), attribute};
  }
  return columns;
}

std::string TextScreen::row_text(int index) const {
  std::string text;
  for (const Cell& cell : cells_[index]) text.push_back(static_cast<char>(cell.character));
  // In a row of spaces, npos + 1 wraps to 0 and everything goes; zero characters are kept.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace host
