#include "convert/record_checks.h"

namespace convert {
namespace {

Fault damage_at(const RecordReader& record, Damage why, const DamageFacts& facts) {
  return Fault::damaged(why, record.records_read() - 1, record.offset(), facts);
}

}  // namespace

void RecordCheck::note_form(int file_form_type) {
  file_form_type_ = file_form_type;
  cuts_ = nullptr;
  for (const LineCut& cut : kLineCuts) {
    if (cut.form_type == file_form_type) {
      cuts_ = kCutTable[static_cast<std::size_t>(file_form_type)].data();
    }
  }
  carries_amount_ = file_form_type == kAmountCarry.form_type;
}

bool RecordCheck::keeps_line_rules(const RecordReader& record) const {
  const std::size_t length = record.length();
  const int line = read_u16(record.at(kLineNumberOffset));
  // The cut of its form type must leave the line its kind and line fields.
  if (cuts_ != nullptr && line < kCutLines &&
      length - kLineHeadLength < cuts_[static_cast<std::size_t>(line)]) {
    return false;
  }
  const AmountCarry& carry = kAmountCarry;
  return !carries_amount_ || (line != carry.from_line && line != carry.into_line) ||
         length - kValueOffset >= kAmountSize;
}

// Which rule a record that keeps_limits() refused breaks, and the values
// that make it.
Fault RecordCheck::damage_of(const RecordReader& record) const {
  const std::size_t length = record.length();
  DamageFacts facts;
  facts.length = static_cast<int>(length);
  if (record.kind() == kFormKind) return damage_at(record, Damage::short_form_record, facts);
  if (length < kLineHeadLength || length > kMaxLineRecordLength) {
    return damage_at(record, Damage::line_length, facts);
  }
  const int line = read_u16(record.at(kLineNumberOffset));
  facts.form_type = file_form_type_;
  facts.line_number = line;
  facts.cut = line_cut(file_form_type_, line);
  if (length - kLineHeadLength < static_cast<std::size_t>(facts.cut)) {
    return damage_at(record, Damage::cut_too_long, facts);
  }
  return damage_at(record, Damage::missing_amount, facts);
}

}  // namespace convert
