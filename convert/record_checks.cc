#include "convert/record_checks.h"

#include "convert/line_map/line_map.h"

namespace convert {
namespace {

std::optional<Damage> line_damage(const RecordReader& record, int file_form_type) {
  const std::size_t length = record.length();
  if (length < kLineHeadLength || length > kMaxLineRecordLength) return Damage::line_length;
  if (file_form_type < 0) return std::nullopt;
  const int line = read_u16(record.at(kLineNumberOffset));
  // The cut of its form type must leave the line its kind and line fields.
  if (length - kLineHeadLength < static_cast<std::size_t>(line_cut(file_form_type, line))) {
    return Damage::cut_too_long;
  }
  const AmountCarry& carry = kAmountCarry;
  if (file_form_type == carry.form_type && (line == carry.from_line || line == carry.into_line) &&
      length - kValueOffset < kAmountSize) {
    return Damage::missing_amount;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Damage> RecordCheck::check(const RecordReader& record) {
  if (record.kind() == kFormKind) {
    if (record.length() < kFormRecordLength) return Damage::short_form_record;
    file_form_type_ = record.at(kLengthWordSize + 1)[0];
    return std::nullopt;
  }
  if (record.kind() == kLineKind) return line_damage(record, file_form_type_);
  return std::nullopt;
}

}  // namespace convert
