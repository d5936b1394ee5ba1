// What becomes of one line record in pass 2, decided from the line, its
// form and the option alone; convert_records carries the decision out.
#pragma once

#include <cstdint>

#include "convert/form_table.h"
#include "convert/line_map/line_map.h"

namespace convert {

enum class LineFate {
  written,
  no_row,              // the table lists no such 1988 line
  not_carried,         // the line has no 1989 line
  level_above_option,  // the line's level is above the option
  needs_option_2,      // a level-'0' line under option '1'
  no_supporting_form,  // a level-'0' line whose supporting form is gone
};

// The level rules: whether a line of `line_level` is carried under
// `option_level`, given whether it links to a supporting form that stays.
LineFate level_fate(char line_level, char option_level, bool has_supporting_form);

// What the decision reads of a line record.
struct LineFacts {
  int old_line = 0;
  int value_kind = 0;  // its low seven bits
  int link = 0;        // its low seven bits
  // The first four bytes of the value; read only for a line whose amount
  // is carried, which always has four.
  std::int32_t amount = 0;
};

struct LineDecision {
  LineFate fate = LineFate::written;
  int old_line = 0;
  int new_line = kLineNotCarried;
  char level = '0';
  LinkByte link = 0;
  int cut_bytes = 0;            // cut from the end by the form type
  bool amount_blanked = false;  // a level-'0' amount carried as 0
  bool amount_carried = false;  // the line's amount became `carry_amount`
  // The amount the form carries on to its later lines, after this line.
  std::int32_t carry_amount = 0;
};

// The fate of a line of `form` under `option_level`, with `carry_amount`
// as the form's earlier lines left it.
LineDecision decide_line(const FormEntry& form, const LineFacts& line, char option_level,
                         std::int32_t carry_amount);

}  // namespace convert
