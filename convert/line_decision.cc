#include "convert/line_decision.h"

namespace convert {
namespace {

// Value kinds from 5 up hold an amount in their first four bytes.
constexpr int kFirstAmountKind = 5;

// The first entry that supports 1989 line `line` of the form, or 0 when
// there is none: the link byte cannot name entry 0.
LinkByte find_linked_form(const FormEntry& form, int line) {
  if (line < 0 || line >= kLineNumbersOfAForm) return 0;
  return form.supporting[static_cast<std::size_t>(line)];
}

}  // namespace

LineFate level_fate(char line_level, char option_level, bool has_supporting_form) {
  if (line_level == '0' && option_level == '1') return LineFate::needs_option_2;
  if (line_level > option_level) return LineFate::level_above_option;
  if (line_level == '0' && !has_supporting_form) return LineFate::no_supporting_form;
  return LineFate::written;
}

LineDecision decide_line(const FormEntry& form, const LineFacts& line, char option_level,
                         std::int32_t carry_amount) {
  const int type = form.descriptor.form_type;
  LineDecision d;
  d.old_line = line.old_line;
  d.carry_amount = carry_amount;
  // What the 1988 line number asks for, before the lookup.
  d.cut_bytes = line_cut(type, line.old_line);
  if (type == kAmountCarry.form_type && line.old_line == kAmountCarry.from_line) {
    d.carry_amount = line.amount;
  } else if (type == kAmountCarry.form_type && line.old_line == kAmountCarry.into_line) {
    // Two's-complement addition, as the 32-bit amounts wrap.
    d.carry_amount = static_cast<std::int32_t>(static_cast<std::uint32_t>(carry_amount) +
                                               static_cast<std::uint32_t>(line.amount));
    d.amount_carried = true;
  }

  const std::optional<int> row_index = find_line_row(type, line.old_line);
  if (!row_index) {
    d.fate = LineFate::no_row;
    return d;
  }
  const LineMapRow& row = line_map_row(*row_index);
  d.new_line = row.new_line;
  d.level = row.level;
  if (row.new_line == kLineNotCarried) {
    d.fate = LineFate::not_carried;
    return d;
  }
  d.link = line.link != 0 ? find_linked_form(form, row.new_line) : LinkByte{0};
  d.fate = level_fate(row.level, option_level, d.link != 0);
  d.amount_blanked =
      d.fate == LineFate::written && row.level == '0' && line.value_kind >= kFirstAmountKind;
  return d;
}

}  // namespace convert
