// The 80 x 25 text screen of display page 0 as the BIOS keeps it: a
// character and an attribute in every cell, and the cursor. The renderers
// show it on a terminal or as plain lines; tests read it directly.
//
// A row also keeps the cells past column 79 that a long path reaches, up to
// the last column the BIOS can address, so that no file name is lost; they
// belong to their row and move with it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 7;
  bool operator==(const Cell&) const = default;
};

class TextScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  // The columns a row keeps: every column a byte can address.
  static constexpr int kKeptColumns = 256;
  using Row = std::array<Cell, kKeptColumns>;

  void set_cursor(std::uint8_t row, std::uint8_t column);
  std::uint8_t cursor_row() const { return cursor_row_; }
  std::uint8_t cursor_column() const { return cursor_column_; }
  // Scrolls the window up by `lines`, blanking the rows that come free with
  // `blank_attribute`; 0 lines, or more than the window holds, blank it all.
  // A window that reaches column 79 takes the cells past it along.
  void scroll_up(std::uint8_t lines, std::uint8_t blank_attribute, std::uint8_t top,
                 std::uint8_t left, std::uint8_t bottom, std::uint8_t right);
  // Writes into the cursor's cell without moving the cursor. A cursor below
  // row 24 writes nothing.
  void write_char(std::uint8_t character, std::uint8_t attribute);
  // A write_char() of each character along `row` from `column` on, the
  // cursor set on each, so that it is left on the last; gives how many
  // columns that took, none past column 255.
  int write_text(std::uint8_t row, std::uint8_t column, std::string_view text,
                 std::uint8_t attribute);

  const Row& row(int index) const { return cells_[index]; }
  const Cell& cell(int row, int column) const { return cells_[row][column]; }
  // The characters of a row, trailing blanks removed.
  std::string row_text(int index) const;

 private:
  std::array<Row, kRows> cells_{};
  std::uint8_t cursor_row_ = 0;
  std::uint8_t cursor_column_ = 0;
};

// The last column that a scroll window ending at `right` covers.
int last_scrolled_column(std::uint8_t right);

}  // namespace host
