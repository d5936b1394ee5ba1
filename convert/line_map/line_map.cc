#include "convert/line_map/line_map.h"

namespace convert {
namespace {

using line_map::kGroups;

constexpr char level_of(const line_map::FormTypeLines& group, int line) {
  for (const line_map::LevelRun& run : group.levels) {
    if (line >= run.first && line <= run.last) return run.level;
  }
  return group.other_level;
}

// Every group's runs must cover its lines from 0 without gaps, each run
// as long on the new side as on the old side.
constexpr bool groups_are_contiguous() {
  for (const line_map::FormTypeLines& group : kGroups) {
    int next = 0;
    for (const line_map::LineRun& run : group.runs) {
      if (run.first_old != next || run.last_old < run.first_old) return false;
      if (run.first_new == line_map::kNone) {
        if (run.last_new != line_map::kNone) return false;
      } else if (run.last_new - run.first_new != run.last_old - run.first_old) {
        return false;
      }
      next = run.last_old + 1;
    }
  }
  return true;
}
static_assert(groups_are_contiguous(), "a line run leaves a gap or changes its length");

// A form type's rows stand together, so it has one group at most, of a
// form type the table knows, with some rows.
constexpr bool groups_name_form_types_once() {
  std::array<bool, kFormTypes> seen{};
  for (const line_map::FormTypeLines& group : kGroups) {
    if (group.form_type >= kFormTypes || seen[group.form_type] || group.runs.empty()) return false;
    seen[group.form_type] = true;
  }
  return true;
}
static_assert(groups_name_form_types_once(), "a form type has two groups of lines, or none known");

constexpr std::array<LineMapRow, kLineMapRows + 1> expand_rows() {
  std::array<LineMapRow, kLineMapRows + 1> rows{};
  std::size_t index = 0;
  for (const line_map::FormTypeLines& group : kGroups) {
    for (const line_map::LineRun& run : group.runs) {
      for (int line = run.first_old; line <= run.last_old; ++line) {
        const int new_line = run.first_new == line_map::kNone
                                 ? kLineNotCarried
                                 : run.first_new + (line - run.first_old);
        rows[index++] = LineMapRow{group.form_type, line, new_line, level_of(group, line)};
      }
    }
  }
  rows[index] = LineMapRow{kEndRowFormType, 0, 0, '2'};
  return rows;
}

constexpr std::array<LineMapRow, kLineMapRows + 1> kRows = expand_rows();

// Each form type's level and where its rows stand, so that a lookup steps
// straight to a line: the rows of a form type run from old line 0 without
// gaps.
constexpr std::array<FormTypeEntry, kFormTypes> make_entries() {
  std::array<FormTypeEntry, kFormTypes> entries{};
  for (int type = 0; type < kFormTypes; ++type)
    entries[type] = FormTypeEntry{line_map::kFormTypeLevels[type], 0, 0};
  int row = 0;
  for (const line_map::FormTypeLines& group : kGroups) {
    const int rows = group.runs.back().last_old + 1;
    entries[group.form_type].first_row = row;
    entries[group.form_type].row_count = rows;
    row += rows;
  }
  return entries;
}

constexpr std::array<FormTypeEntry, kFormTypes> kEntries = make_entries();

constexpr bool is_listed(int form_type, int old_line) {
  return form_type >= 0 && form_type < kFormTypes && old_line >= 0 &&
         old_line < kEntries[form_type].row_count;
}

// Every rule of its own names a line that the table lists.
constexpr bool rules_name_listed_lines() {
  for (const LineCut& cut : kLineCuts) {
    if (!is_listed(cut.form_type, cut.old_line)) return false;
  }
  for (const AmountCarry& carry : kAmountCarries) {
    if (!is_listed(carry.form_type, carry.from_line) ||
        !is_listed(carry.form_type, carry.into_line) || carry.from_line >= carry.into_line) {
      return false;
    }
  }
  return true;
}
static_assert(rules_name_listed_lines(), "a line rule names a line the table does not list");

// A form carries one amount on from line to line.
constexpr bool one_carry_a_form_type() {
  for (const AmountCarry& carry : kAmountCarries) {
    int rules = 0;
    for (const AmountCarry& other : kAmountCarries) rules += other.form_type == carry.form_type;
    if (rules != 1) return false;
  }
  return true;
}
static_assert(one_carry_a_form_type(), "a form type has two amount carries");

// A turn takes forms of a type the table has to a type it has.
constexpr bool turns_name_form_types() {
  for (const FormTypeTurn& turn : kFormTypeTurns) {
    if (turn.form_type < 0 || turn.form_type >= kFormTypes || turn.new_form_type < 0 ||
        turn.new_form_type >= kFormTypes || turn.form_type == turn.new_form_type) {
      return false;
    }
  }
  return true;
}
static_assert(turns_name_form_types(), "a form type turn names a type beyond the table");

constexpr bool has_rule_of_its_own(int form_type, int old_line) {
  for (const LineCut& cut : kLineCuts) {
    if (cut.form_type == form_type && cut.old_line == old_line) return true;
  }
  for (const AmountCarry& carry : kAmountCarries) {
    if (carry.form_type == form_type &&
        (carry.from_line == old_line || carry.into_line == old_line)) {
      return true;
    }
  }
  return false;
}

constexpr std::array<PackedRow, kLineMapRows + 1> pack_rows() {
  std::array<PackedRow, kLineMapRows + 1> packed{};
  for (std::size_t index = 0; index < kRows.size(); ++index) {
    const LineMapRow& row = kRows[index];
    packed[index] = PackedRow{static_cast<std::int16_t>(row.new_line), row.level,
                              has_rule_of_its_own(row.form_type, row.old_line)};
  }
  return packed;
}

}  // namespace

const std::array<LineMapRow, kLineMapRows + 1> kLineMapRowTable = kRows;
const std::array<FormTypeEntry, kFormTypes> kFormTypeTable = kEntries;
const std::array<PackedRow, kLineMapRows + 1> kPackedRowTable = pack_rows();

char form_level(int form_type) {
  if (form_type < 0 || form_type >= kFormTypes) return '0';
  return kEntries[form_type].level;
}

std::uint8_t new_parent_line(int parent_type, std::uint8_t line) {
  const std::optional<int> row = find_line_row(parent_type, line);
  if (!row) return line;
  return static_cast<std::uint8_t>(line_map_row(*row).new_line & 0xFF);
}

}  // namespace convert
