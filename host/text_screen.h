// The 80 x 25 text screen of display page 0 as the BIOS keeps it: a
// character and an attribute in every cell, and the cursor. The renderers
// show it on a terminal or as plain lines; tests read it directly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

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
  using Row = std::array<Cell, kColumns>;

  // Called with each row that a scroll of the whole width pushes off the
  // top of the screen, before it goes.
  using ScrolledOff = std::function<void(const Row&)>;

  TextScreen();

  void set_cursor(std::uint8_t row, std::uint8_t column);
  std::uint8_t cursor_row() const { return cursor_row_; }
  std::uint8_t cursor_column() const { return cursor_column_; }
  // Scrolls the window up by `lines`, blanking the rows that come free with
  // `blank_attribute`; 0 lines, or more than the window holds, blank it all.
  void scroll_up(std::uint8_t lines, std::uint8_t blank_attribute, std::uint8_t top,
                 std::uint8_t left, std::uint8_t bottom, std::uint8_t right);
  // Writes into the cursor's cell without moving the cursor. A cursor off the
  // screen (a column past 79 or a row past 24) writes nothing.
  void write_char(std::uint8_t character, std::uint8_t attribute);

  const Row& row(int index) const { return cells_[index]; }
  const Cell& cell(int row, int column) const { return cells_[row][column]; }
  // The characters of a row, trailing blanks removed.
  std::string row_text(int index) const;

  void on_scrolled_off(ScrolledOff callback) { scrolled_off_ = std::move(callback); }

  // The rows that have been written since start, moved along by scrolling:
  // [first_written, last_written], or none when first_written > last_written.
  int first_written() const { return first_written_; }
  int last_written() const { return last_written_; }

 private:
  std::array<Row, kRows> cells_{};
  std::uint8_t cursor_row_ = 0;
  std::uint8_t cursor_column_ = 0;
  int first_written_ = kRows;
  int last_written_ = -1;
  ScrolledOff scrolled_off_;
};

}  // namespace host
