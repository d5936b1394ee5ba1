/*
 * Turns form descriptors into fields and back, and reads the records that next() cannot take whole
 * from the input's buffer. Such a record is gathered in buffer_, length word first, so callers see
 * the same layout either way.
 */
#include "convert/record_format.h"

#include <algorithm>

namespace convert {

// The fields cover bytes 0 to 43 without a gap, so encode_descriptor() gives back the same bytes.
FormDescriptor decode_descriptor(const std::uint8_t* bytes) {
  FormDescriptor descriptor;
  descriptor.form_type = bytes[0];
  descriptor.instance = bytes[1];
  descriptor.parent_type = bytes[2];
  descriptor.parent_instance = bytes[3];
  descriptor.parent_line = bytes[4];
  descriptor.parent_line2 = bytes[5];
  std::copy_n(bytes + 6, descriptor.carried_6.size(), descriptor.carried_6.begin());
  // Signed, so the bytes FF FF give -1, no form.
  descriptor.next_same_type = read_i16(bytes + 10);
  std::copy_n(bytes + 12, descriptor.carried_12.size(), descriptor.carried_12.begin());
  descriptor.first_child = read_i16(bytes + 34);
  descriptor.prev_sibling = read_i16(bytes + 36);
  descriptor.next_sibling = read_i16(bytes + 38);
  std::copy_n(bytes + 40, descriptor.carried_40.size(), descriptor.carried_40.begin());
  return descriptor;
}

void encode_descriptor(const FormDescriptor& descriptor, std::uint8_t* bytes) {
  bytes[0] = descriptor.form_type;
  bytes[1] = descriptor.instance;
  bytes[2] = descriptor.parent_type;
  bytes[3] = descriptor.parent_instance;
  bytes[4] = descriptor.parent_line;
  bytes[5] = descriptor.parent_line2;
  std::copy(descriptor.carried_6.begin(), descriptor.carried_6.end(), bytes + 6);
  // Keeps the low 16 bits: a reference must fit a signed 16-bit field.
  write_i16(bytes + 10, static_cast<std::int16_t>(descriptor.next_same_type));
  std::copy(descriptor.carried_12.begin(), descriptor.carried_12.end(), bytes + 12);
  write_i16(bytes + 34, static_cast<std::int16_t>(descriptor.first_child));
  write_i16(bytes + 36, static_cast<std::int16_t>(descriptor.prev_sibling));
  write_i16(bytes + 38, static_cast<std::int16_t>(descriptor.next_sibling));
  std::copy(descriptor.carried_40.begin(), descriptor.carried_40.end(), bytes + 40);
}

bool RecordReader::next_after(const std::uint8_t* word) {
  const auto ended = [&] {
    // Without a failure fault_ stays empty, which tells the caller of a normal end.
    if (input_->failed()) fault_ = Fault::of(Fault::Kind::read_error);
    return false;
  };
  if (word == nullptr) {
    if (input_->read(buffer_.data(), kLengthWordSize) != kLengthWordSize) return ended();
  } else {
    std::copy_n(word, kLengthWordSize, buffer_.begin());
  }
  const std::size_t length = read_u16(buffer_.data());
  // Checked before the body is read, so that the body has at least its kind byte and fits buffer_.
  if (length < kMinRecordLength || length > kMaxRecordLength) {
    DamageFacts facts;
    facts.length = static_cast<int>(length);
    // This record is not yet counted and next_offset_ is still its start, so both values name it
    // as they stand.
    fault_ = Fault::damaged(Damage::record_length, records_read(), next_offset_, facts);
    return false;
  }
  const std::size_t body = length - kLengthWordSize;
  // accept() reads the kind through record_, so this must be set first.
  record_ = buffer_.data();
  // A record cut short is not counted, and end_offset() stays at its start.
  if (input_->read(buffer_.data() + kLengthWordSize, body) != body) return ended();
  accept(length);
  return true;
}

}  // namespace convert
