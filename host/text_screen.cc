/*
 * Cells are changed in place, with the span of written rows tracked beside them. write_char widens
 * the span to the cursor's row, and a scroll of the whole screen moves it up with the text.
 * Written rows pushed off reach the callback before the copy overwrites them.
 */
#include "host/text_screen.h"

#include <algorithm>

namespace host {

TextScreen::TextScreen() = default;

void TextScreen::set_cursor(std::uint8_t row, std::uint8_t column) {
  cursor_row_ = row;
  cursor_column_ = column;
}

void TextScreen::scroll_up(std::uint8_t lines, std::uint8_t blank_attribute, std::uint8_t top,
                           std::uint8_t left, std::uint8_t bottom, std::uint8_t right) {
  const int last_row = std::min<int>(bottom, kRows - 1);
  const int last_column = std::min<int>(right, kColumns - 1);
  if (top > last_row || left > last_column) return;
  const int height = last_row - top + 1;
  const int shift = (lines == 0 || lines > height) ? height : lines;
  const bool whole_width = left == 0 && last_column == kColumns - 1;

  // Only a real scroll of full rows from the top pushes text off the screen;
  // blanking the window (0 lines) is a clear, not a scroll.
  if (lines != 0 && whole_width && top == 0) {
    for (int r = 0; r < shift; ++r) {
      if (scrolled_off_ && r >= first_written_ && r <= last_written_) scrolled_off_(cells_[r]);
    }
  }
  // Top down, so each source row is read before it is overwritten.
  for (int r = top; r <= last_row; ++r) {
    for (int c = left; c <= last_column; ++c) {
      cells_[r][c] = (r + shift <= last_row) ? cells_[r + shift][c] : Cell{' ', blank_attribute};
    }
  }
  if (whole_width && top == 0 && last_row == kRows - 1 && lines != 0) {
    // Written rows 3 to 5 scrolled by 4 become 0 to 1. Scrolled by 6, the last falls to -1, and
    // the span goes back to its empty values so that the next write sets both ends afresh.
    first_written_ = std::max(0, first_written_ - shift);
    last_written_ -= shift;
    if (last_written_ < first_written_) {
      first_written_ = kRows;
      last_written_ = -1;
    }
  }
}

void TextScreen::write_char(std::uint8_t character, std::uint8_t attribute) {
  if (cursor_row_ >= kRows || cursor_column_ >= kColumns) return;
  cells_[cursor_row_][cursor_column_] = Cell{character, attribute};
  first_written_ = std::min<int>(first_written_, cursor_row_);
  last_written_ = std::max<int>(last_written_, cursor_row_);
}

std::string TextScreen::row_text(int index) const {
  std::string text;
  for (const Cell& cell : cells_[index]) text.push_back(static_cast<char>(cell.character));
  // For a row of spaces alone, npos + 1 wraps to 0 and everything is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace host
