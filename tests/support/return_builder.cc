/*
 * Assembles a return as one growing run of bytes. The record methods lay out a length word, the
 * kind at byte 2 and then the body, and hand the result to raw, which appends it and returns the
 * builder so that calls chain. Amounts and texts are first turned into value bytes and then pass
 * through line. The order of calls is the order of the records; nothing here checks it.
 */
#include "tests/support/return_builder.h"

namespace testing_support {

using namespace convert;

namespace {

Bytes form_record(const FormDescriptor& descriptor) {
  Bytes record(kFormRecordLength);
  write_u16(record.data(), kFormRecordLength);
  record[2] = kFormKind;
  encode_descriptor(descriptor, record.data() + 3);
  return record;
}

}  // namespace

FormDescriptor Form::descriptor() const {
  FormDescriptor d;
  d.form_type = type;
  d.instance = instance;
  d.parent_type = parent_type;
  d.parent_instance = parent_instance;
  d.parent_line = parent_line;
  d.parent_line2 = parent_line2;
  d.next_same_type = next_same_type;
  d.first_child = first_child;
  d.prev_sibling = prev_sibling;
  d.next_sibling = next_sibling;
  d.carried_6.fill(filler);
  d.carried_12.fill(filler);
  d.carried_40.fill(filler);
  return d;
}

ReturnBuilder& ReturnBuilder::header() {
  Bytes header(kHeaderRecordSize);
  write_u16(header.data(), kHeaderRecordSize);
  header[2] = kHeaderKind;
  // Each byte holds its own offset, so a byte that moved or was lost shows.
  for (std::size_t i = 3; i < header.size(); ++i) header[i] = static_cast<std::uint8_t>(i);
  return raw(header);
}

ReturnBuilder& ReturnBuilder::summary_1988() {
  Bytes summary(kSummaryHeadSize + kOldSummaryBlockSize);
  // The length word counts the head alone, although the block behind it is appended in the same
  // call.
  write_u16(summary.data(), kSummaryHeadSize);
  summary[2] = kSummaryKind;
  // The product is cut to one byte: at offset 37, 37 * 7 = 259 is stored as 3.
  for (std::size_t i = 3; i < summary.size(); ++i) summary[i] = static_cast<std::uint8_t>(i * 7);
  return raw(summary);
}

ReturnBuilder& ReturnBuilder::form(const Form& form) {
  return raw(form_record(form.descriptor()));
}

ReturnBuilder& ReturnBuilder::line(std::uint16_t line_number, std::uint8_t value_kind,
                                   std::uint8_t link, const Bytes& value) {
  Bytes record(kLineHeadLength);
  // The length counts head and value together and has 16 bits, so the two must stay within 65535
  // bytes.
  write_u16(record.data(), static_cast<std::uint16_t>(kLineHeadLength + value.size()));
  record[2] = kLineKind;
  write_u16(record.data() + kLineNumberOffset, line_number);
  record[kValueKindOffset] = value_kind;
  record[kLinkOffset] = link;
  record.insert(record.end(), value.begin(), value.end());
  return raw(record);
}

ReturnBuilder& ReturnBuilder::amount(std::uint16_t line_number, std::int32_t amount,
                                     std::uint8_t link, std::uint8_t value_kind) {
  Bytes value(kAmountSize);
  write_i32(value.data(), amount);
  return line(line_number, value_kind, link, value);
}

ReturnBuilder& ReturnBuilder::text(std::uint16_t line_number, const std::string& text,
                                   std::uint8_t link, std::uint8_t value_kind) {
  Bytes value(text.begin(), text.end());
  // The closing zero is part of the value and of the record's length: "AB" takes three bytes.
  value.push_back(0);
  return line(line_number, value_kind, link, value);
}

ReturnBuilder& ReturnBuilder::raw(const Bytes& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

ReturnBuilder& ReturnBuilder::record(std::uint8_t kind, std::size_t body_size) {
  Bytes record(kLengthWordSize + 1 + body_size, 0);
  write_u16(record.data(), static_cast<std::uint16_t>(record.size()));
  record[2] = kind;
  return raw(record);
}

}  // namespace testing_support
