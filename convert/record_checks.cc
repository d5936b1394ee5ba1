#include "convert/record_checks.h"

#include "convert/line_map/line_map.h"

namespace convert {
namespace {

Fault damage_of(const RecordReader& record, Damage why, const DamageFacts& facts) {
  return Fault::damaged(why, record.records_read() - 1, record.offset(), facts);
}

Fault line_damage(const RecordReader& record, int file_form_type) {
  const std::size_t length = record.length();
  DamageFacts facts;
  facts.length = static_cast<int>(length);
  if (length < kLineHeadLength || length > kMaxLineRecordLength) {
    return damage_of(record, Damage::line_length, facts);
  }
  if (file_form_type < 0) return Fault{};
  const int line = read_u16(record.at(kLineNumberOffset));
  facts.form_type = file_form_type;
  facts.line_number = line;
  facts.cut = line_cut(file_form_type, line);
  // The cut of its form type must leave the line its kind and line fields.
  if (length - kLineHeadLength < static_cast<std::size_t>(facts.cut)) {
    return damage_of(record, Damage::cut_too_long, facts);
  }
  const AmountCarry& carry = kAmountCarry;
  if (file_form_type == carry.form_type && (line == carry.from_line || line == carry.into_line) &&
      length - kValueOffset < kAmountSize) {
    return damage_of(record, Damage::missing_amount, facts);
  }
  return Fault{};
}

}  // namespace

Fault RecordCheck::check(const RecordReader& record) {
  if (record.kind() == kFormKind) {
    if (record.length() < kFormRecordLength) {
      DamageFacts facts;
      facts.length = static_cast<int>(record.length());
      return damage_of(record, Damage::short_form_record, facts);
    }
    file_form_type_ = record.at(kLengthWordSize + 1)[0];
    return Fault{};
  }
  if (record.kind() == kLineKind) return line_damage(record, file_form_type_);
  return Fault{};
}

}  // namespace convert
