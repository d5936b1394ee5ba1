/*
 * Chooses the row of shortest line lengths when a form record is read, and works out the reason
 * once keeps_limits() has refused a record. The row holds until the next form record, so records
 * must be checked in file order.
 */
#include "convert/record_checks.h"

#include <algorithm>
#include <iterator>

namespace convert {
namespace {

Fault damage_at(const RecordReader& record, Damage why, const DamageFacts& facts) {
  // The reader has already counted this record, so its number, from 0, is one below the count.
  return Fault::damaged(why, record.records_read() - 1, record.offset(), facts);
}

}  // namespace

void RecordCheck::note_form(int file_form_type) {
  file_form_type_ = file_form_type;
  const bool has_rules =
      std::any_of(std::begin(kAmountCarries), std::end(kAmountCarries),
                  [&](const AmountCarry& carry) { return carry.form_type == file_form_type; }) ||
      std::any_of(std::begin(kLineCuts), std::end(kLineCuts),
                  [&](const LineCut& cut) { return cut.form_type == file_form_type; });
  // Only a type that some rule names indexes the table, so an unknown type byte from the file
  // cannot reach past its end.
  shortest_lines_ =
      has_rules
          ? record_checks_detail::kShortestLines[static_cast<std::size_t>(file_form_type)].data()
          : nullptr;
}

// Which rule a record that keeps_limits() refused breaks, and the values
// that make it.
Fault RecordCheck::damage_of(const RecordReader& record) const {
  const std::size_t length = record.length();
  DamageFacts facts;
  facts.length = static_cast<int>(length);
  if (record.kind() == kFormKind) return damage_at(record, Damage::short_form_record, facts);
  // Tested before the line number is read: a record of length 3 ends before that field.
  if (!is_line_length(length)) {
    return damage_at(record, Damage::line_length, facts);
  }
  const int line = read_u16(record.at(kLineNumberOffset));
  facts.form_type = file_form_type_;
  facts.line_number = line;
  facts.cut = line_cut(file_form_type_, line);
  // A record of length 10 holds 3 bytes of value, so a cut of 4 is too long.
  if (length - kLineHeadLength < static_cast<std::size_t>(facts.cut)) {
    return damage_at(record, Damage::cut_too_long, facts);
  }
  return damage_at(record, Damage::missing_amount, facts);
}

}  // namespace convert
