// The LineMap: for a form type and an old line, the new line and the level
// of the line, and the level of every form type; and beside it the few
// lines that the conversion treats by a rule of their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "convert/line_map/line_map_data.h"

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

constexpr std::size_t kLineMapRows = line_map::count_rows();
constexpr int kEndRowFormType = 99;
constexpr int kFormTypes = static_cast<int>(line_map::kFormTypeLevels.size());
constexpr int kLineNotCarried = -1;

// The rows, the end row last, and where each form type's rows stand; the
// tables are built at compile time in line_map.cc.
extern const std::array<LineMapRow, kLineMapRows + 1> kLineMapRowTable;
extern const std::array<FormTypeEntry, kFormTypes> kFormTypeTable;

inline const std::array<LineMapRow, kLineMapRows + 1>& line_map_rows() {
  return kLineMapRowTable;
}
inline const std::array<FormTypeEntry, kFormTypes>& form_type_entries() {
  return kFormTypeTable;
}

// The index of the row for (form_type, old_line), or nothing when the table
// lists no such line. A found row may still say the line is not carried.
// The rows of a form type run from old line 0 without gaps, so a lookup
// steps straight to its line.
inline std::optional<int> find_line_row(int form_type, int old_line) {
  if (form_type < 0 || form_type >= kFormTypes) return std::nullopt;
  const FormTypeEntry& entry = kFormTypeTable[static_cast<std::size_t>(form_type)];
  if (old_line < 0 || old_line >= entry.row_count) return std::nullopt;
  return entry.first_row + old_line;
}

inline const LineMapRow& line_map_row(int index) {
  return kLineMapRowTable[static_cast<std::size_t>(index)];
}

// A row again as pass 2 reads it for nearly every line record: packed, and
// saying whether its line has a rule of its own (a cut or a carried
// amount), which only the whole decision applies.
struct PackedRow {
  std::int16_t new_line;
  char level;
  bool has_rule;
};
extern const std::array<PackedRow, kLineMapRows + 1> kPackedRowTable;

// The packed rows of a form type, from old line 0 on; none for a type
// beyond the table or without rows.
inline std::span<const PackedRow> packed_rows(int form_type) {
  if (form_type < 0 || form_type >= kFormTypes) return {};
  const FormTypeEntry& entry = kFormTypeTable[static_cast<std::size_t>(form_type)];
  return std::span<const PackedRow>(kPackedRowTable)
      .subspan(static_cast<std::size_t>(entry.first_row),
               static_cast<std::size_t>(entry.row_count));
}

// The level of a form type; types beyond the table are never carried.
char form_level(int form_type);

// The new number of a parent line in a one-byte field: the low byte of the
// row's new line, so a line that is not carried reads 255, or the line as
// it stands when the table lists no such line.
std::uint8_t new_parent_line(int parent_type, std::uint8_t line);
constexpr std::uint8_t kParentLineNotCarried = 255;

// --- Lines with a rule of their own ---------------------------------------

// Some old lines hold a text longer than the new line takes: the record is
// cut by this many bytes from its end, before the lookup.
struct LineCut {
  int form_type;
  int old_line;
  int bytes;
};
inline constexpr LineCut kLineCuts[] = {
    {22, 0, 5}, {6, 0, 15}, {6, 5, 15}, {6, 10, 15}, {26, 78, 5}, {26, 82, 5}, {26, 86, 5},
};

// Every cut names a line below this, of a form type of the table.
constexpr int kCutLines = 256;

// The cuts laid out by form type and line, so that a line's cut is one
// lookup.
constexpr std::array<std::array<std::uint8_t, kCutLines>, kFormTypes> cut_table() {
  std::array<std::array<std::uint8_t, kCutLines>, kFormTypes> table{};
  for (const LineCut& cut : kLineCuts) {
    table[static_cast<std::size_t>(cut.form_type)][static_cast<std::size_t>(cut.old_line)] =
        static_cast<std::uint8_t>(cut.bytes);
  }
  return table;
}
inline constexpr auto kCutTable = cut_table();

// The bytes cut from a line of a form type, 0 for most lines.
constexpr int line_cut(int form_type, int old_line) {
  if (form_type < 0 || form_type >= kFormTypes || old_line < 0 || old_line >= kCutLines) return 0;
  return kCutTable[static_cast<std::size_t>(form_type)][static_cast<std::size_t>(old_line)];
}

// An old line whose amount is not carried on its own but added into a later
// line of the same form. A form carries one amount from line to line, so a
// form type has at most one such rule.
struct AmountCarry {
  int form_type;
  int from_line;
  int into_line;
};
inline constexpr AmountCarry kAmountCarries[] = {
    {22, 14, 17},
};

// The forms of one type that support a given new line of their parent are
// a form type of their own in the new year: forms of type 18 on line 86 of
// Form 1040 become type 21. The rules are applied in this order.
struct FormTypeTurn {
  int form_type;
  std::uint8_t new_parent_line;
  int new_form_type;
};
inline constexpr FormTypeTurn kFormTypeTurns[] = {
    {18, 86, 21},
};

}  // namespace convert
