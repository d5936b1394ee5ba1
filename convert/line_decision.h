// What becomes of one line record in pass 2, decided from the line, its
// form and the option alone; convert_records carries the decision out.
#pragma once

#include <cstdint>

#include "convert/form_table.h"
#include "convert/line_map/line_map.h"

namespace convert {

enum class LineFate {
  written,
  no_row,              // the table lists no such old line
  not_carried,         // the line has no new line
  level_above_option,  // the line's level is above the option
  needs_option_2,      // a level-'0' line under option '1'
  no_supporting_form,  // a level-'0' line whose supporting form is gone
};

// The level rules: whether a line of `line_level` is carried under
// `option_level`, given whether it links to a supporting form that stays.
constexpr LineFate level_fate(char line_level, char option_level, bool has_supporting_form) {
  if (line_level == '0' && option_level == '1') return LineFate::needs_option_2;
  if (line_level > option_level) return LineFate::level_above_option;
  if (line_level == '0' && !has_supporting_form) return LineFate::no_supporting_form;
  return LineFate::written;
}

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
  LinkByte link = 0;
  int cut_bytes = 0;            // cut from the end by the form type
  bool amount_blanked = false;  // a level-'0' amount carried as 0
  bool amount_carried = false;  // the line's amount became `carry_amount`
  // The amount the form carries on to its later lines, after this line.
  std::int32_t carry_amount = 0;
};

namespace line_decision_detail {
// Value kinds from 5 up hold an amount in their first four bytes.
constexpr int kFirstAmountKind = 5;

// The first entry that supports new line `line` of the form, or 0 when
// there is none: the link byte cannot name entry 0.
inline LinkByte find_linked_form(const FormEntry& form, int line) {
  if (line < 0 || line >= kLineNumbersOfAForm) return 0;
  return form.supporting[static_cast<std::size_t>(line)];
}

}  // namespace line_decision_detail

// The rules of the row that a line found in the table: its new line, the
// supporting form it links to, its level under the option, and the blanking
// of a level-'0' amount. The rest of `decision` is left as it stands.
inline void apply_row(const FormEntry& form, int new_line, char level, const LineFacts& line,
                      char option_level, LineDecision& decision) {
  decision.new_line = new_line;
  if (new_line == kLineNotCarried) {
    decision.fate = LineFate::not_carried;
    return;
  }
  decision.link =
      line.link != 0 ? line_decision_detail::find_linked_form(form, new_line) : LinkByte{0};
  decision.fate = level_fate(level, option_level, decision.link != 0);
  decision.amount_blanked = decision.fate == LineFate::written && level == '0' &&
                            line.value_kind >= line_decision_detail::kFirstAmountKind;
}

// The fate of a line of `form` under `option_level`, with `carry_amount`
// as the form's earlier lines left it. Inline: pass 2 decides every line.
inline LineDecision decide_line(const FormEntry& form, const LineFacts& line, char option_level,
                                std::int32_t carry_amount) {
  const int type = form.descriptor.form_type;
  LineDecision decision;
  decision.old_line = line.old_line;
  decision.carry_amount = carry_amount;
  // What the old line number asks for, before the lookup.
  decision.cut_bytes = line_cut(type, line.old_line);
  for (const AmountCarry& carry : kAmountCarries) {
    if (type != carry.form_type) continue;
    if (line.old_line == carry.from_line) {
      decision.carry_amount = line.amount;
    } else if (line.old_line == carry.into_line) {
      // Two's-complement addition, as the 32-bit amounts wrap.
      decision.carry_amount = static_cast<std::int32_t>(static_cast<std::uint32_t>(carry_amount) +
                                                        static_cast<std::uint32_t>(line.amount));
      decision.amount_carried = true;
    }
  }

  const std::optional<int> row_index = find_line_row(type, line.old_line);
  if (!row_index) {
    decision.fate = LineFate::no_row;
    return decision;
  }
  const LineMapRow& row = line_map_row(*row_index);
  apply_row(form, row.new_line, row.level, line, option_level, decision);
  return decision;
}

// What decide_line gives for a line listed in the table whose row, from
// the form type's packed rows, has no rule of its own: no cut and no
// carried amount, so only the row's rules apply.
inline LineDecision decide_plain_line(const FormEntry& form, const PackedRow& row,
                                      const LineFacts& line, char option_level,
                                      std::int32_t carry_amount) {
  LineDecision decision;
  decision.old_line = line.old_line;
  decision.carry_amount = carry_amount;
  apply_row(form, row.new_line, row.level, line, option_level, decision);
  return decision;
}

}  // namespace convert
