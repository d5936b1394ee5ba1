// The LineMap: for a form type and a 1988 line, the 1989 line and the level
// of the line, and the level of every form type; and beside it the few
// lines that the conversion treats by a rule of their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace convert {

struct LineMapRow {
  int form_type;  // 99 in the end row
  int old_line;
  int new_line;  // -1: the line is not carried
  char level;
};

struct FormTypeEntry {
  char level;
  int first_row;  // 0 for a form type without rows
  int row_count;
};

constexpr std::size_t kLineMapRows = 997;
constexpr int kEndRowFormType = 99;
constexpr int kFormTypes = 36;
constexpr int kLineNotCarried = -1;

// The rows, the end row last.
const std::array<LineMapRow, kLineMapRows + 1>& line_map_rows();
const std::array<FormTypeEntry, kFormTypes>& form_type_entries();

// The index of the row for (form_type, old_line), or nothing when the table
// lists no such line. A found row may still say the line is not carried.
std::optional<int> find_line_row(int form_type, int old_line);

inline const LineMapRow& line_map_row(int index) {
  return line_map_rows()[static_cast<std::size_t>(index)];
}

// The level of a form type; types beyond the table are never carried.
char form_level(int form_type);

// The 1989 number of a parent line in a one-byte field: the low byte of the
// row's new line, so a line that is not carried reads 255, or the line as
// it stands when the table lists no such line.
std::uint8_t parent_line_1989(int parent_type, std::uint8_t line);
constexpr std::uint8_t kParentLineNotCarried = 255;

// --- Lines with a rule of their own ---------------------------------------

// Some 1988 lines hold a text longer than the 1989 line takes: the record is
// cut by this many bytes from its end, before the lookup.
struct LineCut {
  int form_type;
  int old_line;
  int bytes;
};
inline constexpr LineCut kLineCuts[] = {
    {22, 0, 5}, {6, 0, 15}, {6, 5, 15}, {6, 10, 15}, {26, 78, 5}, {26, 82, 5}, {26, 86, 5},
};

// The bytes cut from a line of a form type, 0 for most lines.
constexpr int line_cut(int form_type, int old_line) {
  for (const LineCut& cut : kLineCuts) {
    if (cut.form_type == form_type && cut.old_line == old_line) return cut.bytes;
  }
  return 0;
}

// A 1988 line whose amount is not carried on its own but added into a later
// line of the same form.
struct AmountCarry {
  int form_type;
  int from_line;
  int into_line;
};
inline constexpr AmountCarry kAmountCarry = {22, 14, 17};

// The forms of one type that support a given 1989 line of their parent
// (line 86 of Form 1040) are a form type of their own in 1989.
struct FormTypeTurn {
  int form_type;
  std::uint8_t parent_line_1989;
  int new_form_type;
};
inline constexpr FormTypeTurn kFormTypeTurn = {18, 86, 21};

}  // namespace convert
