// The LineMap: for a form type and a 1988 line, the 1989 line and the level
// of the line, and the level of every form type.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace convert {

struct LineMapRow {
  std::uint8_t form_type;  // 99 in the end row
  std::uint8_t old_line;
  std::int16_t new_line;  // -1: the line is not carried
  char level;
};

struct FormTypeEntry {
  std::uint8_t form_type;
  char level;
  std::int16_t first_row;
};

constexpr std::size_t kLineMapRows = 997;
constexpr std::uint8_t kEndRowFormType = 99;
constexpr int kFormTypes = 36;

// The rows, the end row last.
const std::array<LineMapRow, kLineMapRows + 1>& line_map_rows();
const std::array<FormTypeEntry, kFormTypes>& form_type_entries();

// Fills first_row of every form type that has rows; once per run is enough,
// and calling it again changes nothing.
void build_line_index();

// The index of the row for (form_type, old_line), or -1 when the table lists
// no such line. A found row may still say the line is not carried.
std::int16_t find_line_row(std::int16_t form_type, std::int16_t old_line);

inline const LineMapRow& line_map_row(std::int16_t index) {
  return line_map_rows()[static_cast<std::size_t>(index)];
}

// The level of a form type; types beyond the table are never carried.
char form_level(int form_type);

}  // namespace convert
