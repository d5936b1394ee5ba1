#include "convert/line_map/line_map.h"

#include "convert/line_map/line_map_data.h"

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
// as long on the 1989 side as on the 1988 side.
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

constexpr std::size_t count_rows() {
  std::size_t rows = 0;
  for (const line_map::FormTypeLines& group : kGroups) rows += group.runs.back().last_old + 1u;
  return rows;
}
static_assert(count_rows() == kLineMapRows, "the line table must hold 997 rows");

constexpr std::array<LineMapRow, kLineMapRows + 1> expand_rows() {
  std::array<LineMapRow, kLineMapRows + 1> rows{};
  std::size_t index = 0;
  for (const line_map::FormTypeLines& group : kGroups) {
    for (const line_map::LineRun& run : group.runs) {
      for (int line = run.first_old; line <= run.last_old; ++line) {
        const std::int16_t new_line =
            run.first_new == line_map::kNone
                ? line_map::kNone
                : static_cast<std::int16_t>(run.first_new + (line - run.first_old));
        rows[index++] = LineMapRow{group.form_type, static_cast<std::uint8_t>(line), new_line,
                                   level_of(group, line)};
      }
    }
  }
  rows[index] = LineMapRow{kEndRowFormType, 0, 0, '2'};
  return rows;
}

constexpr std::array<LineMapRow, kLineMapRows + 1> kRows = expand_rows();

// Rows per form type, for the lookup that steps straight to a line.
constexpr std::array<std::int16_t, kFormTypes> count_group_rows() {
  std::array<std::int16_t, kFormTypes> counts{};
  for (const line_map::FormTypeLines& group : kGroups) {
    counts[group.form_type] = static_cast<std::int16_t>(group.runs.back().last_old + 1);
  }
  return counts;
}
constexpr std::array<std::int16_t, kFormTypes> kGroupRows = count_group_rows();

std::array<FormTypeEntry, kFormTypes> make_entries() {
  std::array<FormTypeEntry, kFormTypes> entries{};
  for (int t = 0; t < kFormTypes; ++t) {
    entries[t] = FormTypeEntry{line_map::kFormTypeLevels[t].form_type,
                               line_map::kFormTypeLevels[t].level, 0};
  }
  return entries;
}

std::array<FormTypeEntry, kFormTypes> form_types = make_entries();

}  // namespace

const std::array<LineMapRow, kLineMapRows + 1>& line_map_rows() {
  return kRows;
}
const std::array<FormTypeEntry, kFormTypes>& form_type_entries() {
  return form_types;
}

void build_line_index() {
  std::uint8_t previous = 0;
  for (std::int16_t row = 0; kRows[row].form_type < kEndRowFormType; ++row) {
    if (kRows[row].form_type != previous) {
      previous = kRows[row].form_type;
      form_types[previous].first_row = row;
    }
  }
}

std::int16_t find_line_row(std::int16_t form_type, std::int16_t old_line) {
  if (form_type < 0 || form_type >= kFormTypes) return -1;
  // The rows of a form type run from 1988 line 0 without gaps, so the row of
  // a line is its group's first row plus the line number.
  const std::int16_t first = form_types[form_type].first_row;
  if (kRows[first].form_type != form_type) return -1;
  if (old_line < 0 || old_line >= kGroupRows[form_type]) return -1;
  return static_cast<std::int16_t>(first + old_line);
}

char form_level(int form_type) {
  if (form_type < 0 || form_type >= kFormTypes) return '0';
  return form_types[form_type].level;
}

}  // namespace convert
