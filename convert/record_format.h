// The byte layout of return files: the header record, the summary record and
// the form and line records, all little-endian, and the reading of the
// records that follow the summary block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "convert/line_map/year_pair.h"
#include "convert/outcome.h"
#include "host/host.h"

namespace convert {

constexpr std::size_t kHeaderRecordSize = 41;
constexpr std::size_t kHeaderKindOffset = 2;
constexpr std::size_t kSummaryHeadSize = 3;
constexpr std::size_t kOldSummaryBlockSize = kOldYear.summary_block_size;
constexpr std::size_t kNewSummaryBlockSize = kNewYear.summary_block_size;

// Each record after its length word lands in the record buffer, kind first.
constexpr std::size_t kRecordBufferSize = 200;
constexpr std::size_t kLengthWordSize = 2;
constexpr std::size_t kMinRecordLength = 3;
constexpr std::size_t kMaxRecordLength = kRecordBufferSize + kLengthWordSize;

constexpr std::size_t kDescriptorSize = 44;
constexpr std::size_t kFormRecordLength = kLengthWordSize + 1 + kDescriptorSize;

// Line records: length word, kind, line number, value kind, link, value.
constexpr std::size_t kLineHeadLength = 7;
constexpr std::size_t kMaxLineRecordLength = 122;
constexpr std::size_t kLineNumberOffset = 3;
constexpr std::size_t kValueKindOffset = 5;
constexpr std::size_t kLinkOffset = 6;
constexpr std::size_t kValueOffset = 7;
constexpr std::size_t kAmountSize = 4;

// Whether a line record of `length` bytes, its length word included, is as
// long as a line record may be.
constexpr bool is_line_length(std::size_t length) {
  return length >= kLineHeadLength && length <= kMaxLineRecordLength;
}

constexpr std::uint8_t kHeaderKind = 'H';
constexpr std::uint8_t kSummaryKind = 'S';
constexpr std::uint8_t kFormKind = 'F';
constexpr std::uint8_t kLineKind = 'D';

inline std::uint16_t read_u16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}
inline std::int16_t read_i16(const std::uint8_t* bytes) {
  return static_cast<std::int16_t>(read_u16(bytes));
}
inline std::int32_t read_i32(const std::uint8_t* bytes) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
      (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24));
}
inline void write_u16(std::uint8_t* bytes, std::uint16_t value) {
  bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
}
inline void write_i16(std::uint8_t* bytes, std::int16_t value) {
  write_u16(bytes, static_cast<std::uint16_t>(value));
}
inline void write_i32(std::uint8_t* bytes, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>((bits >> (8 * i)) & 0xFF);
}

// The 44 bytes after the kind byte of a form record. The bytes the format
// carries without meaning travel along untouched.
struct FormDescriptor {
  std::uint8_t form_type = 0;
  std::uint8_t instance = 0;
  std::uint8_t parent_type = 0;
  std::uint8_t parent_instance = 0;
  std::uint8_t parent_line = 0;
  std::uint8_t parent_line2 = 0;
  std::array<std::uint8_t, 4> carried_6{};
  // Form references, each a signed 16-bit field in the file; -1 for none.
  int next_same_type = 0;
  std::array<std::uint8_t, 22> carried_12{};
  int first_child = -1;
  int prev_sibling = -1;
  int next_sibling = -1;
  std::array<std::uint8_t, 4> carried_40{};

  bool operator==(const FormDescriptor&) const = default;
};

FormDescriptor decode_descriptor(const std::uint8_t* bytes);
void encode_descriptor(const FormDescriptor& descriptor, std::uint8_t* bytes);

// A record as bytes, its length word first.
using RecordBytes = std::span<const std::uint8_t>;

// How many records of each kind a pass read: pass 2 must read exactly what
// pass 1 read.
struct RecordCounts {
  int forms = 0;
  int lines = 0;
  int others = 0;

  bool operator==(const RecordCounts&) const = default;
};

// Reads the records after the summary block: one at a time, each where it
// lies in the input's buffer or copied into the record buffer when it runs
// past the end of what is buffered; or a run of line records at once, where
// they lie. A length word below 3 or above 202 is damage, even when the end
// of the file cuts that record short; any other record cut short by the end
// of the file ends the records.
class RecordReader {
 public:
  // Reads from the input's present position on.
  explicit RecordReader(host::InputStream& input) : input_(&input), next_offset_(input.tell()) {}

  // True when the next record is in the reader; false at the end of the
  // records, and then fault() tells a normal end from a failure.
  bool next() {
    // Most records lie whole in the input's buffer and are sound.
    if (const std::uint8_t* word = input_->take(kLengthWordSize)) {
      const std::size_t length = read_u16(word);
      if (length >= kMinRecordLength && length <= kMaxRecordLength &&
          input_->take(length - kLengthWordSize) != nullptr) {
        record_ = word;
        accept(length);
        return true;
      }
      return next_after(word);
    }
    return next_after(nullptr);
  }

  // Takes at once the line records from here on that lie whole in the
  // input's buffer, are as long as a line record may be, and that
  // `take(record, length, buffered)` takes, told at least how many bytes
  // lie in the buffer from the record on; gives their bytes, one record after
  // another. The run stops before any other record, which next() reads,
  // and leaves the reader's own record as it was.
  template <typename Take>
  RecordBytes take_lines_while(const Take& take) {
    const std::span<const std::uint8_t> buffered = input_->buffered();
    const std::uint8_t* const end = buffered.data() + buffered.size();
    // A record that starts before `roomy` lies whole in the buffer however
    // long it is: only the records near the end need their length held
    // against what is left.
    const std::uint8_t* const roomy =
        buffered.size() > kMaxLineRecordLength ? end - kMaxLineRecordLength : buffered.data();
    const std::uint8_t* record = buffered.data();
    int lines = 0;
    const auto takes = [&](std::size_t rest) {
      const std::size_t length = read_u16(record);
      if (record[kLengthWordSize] != kLineKind || !is_line_length(length) || length > rest ||
          !take(record, length, rest)) {
        return false;
      }
      record += length;
      ++lines;
      return true;
    };
    while (record < roomy && takes(kMaxLineRecordLength)) {
    }
    if (record >= roomy) {
      while (static_cast<std::size_t>(end - record) >= kLineHeadLength &&
             takes(static_cast<std::size_t>(end - record))) {
      }
    }
    const auto taken = static_cast<std::size_t>(record - buffered.data());
    if (taken == 0) return {};
    input_->take(taken);
    counts_.lines += lines;
    next_offset_ += static_cast<std::int64_t>(taken);
    return buffered.first(taken);
  }

  const Fault& fault() const { return fault_; }
  // The records read so far, and the offset in the file of the last one
  // that next() read.
  const RecordCounts& counts() const { return counts_; }
  int records_read() const { return counts_.forms + counts_.lines + counts_.others; }
  std::int64_t offset() const { return offset_; }
  // The offset in the file just past the last record read whole.
  std::int64_t end_offset() const { return next_offset_; }

  // The record that next() read, its length word first; valid until the
  // reader reads on.
  RecordBytes record() const { return {record_, length_}; }
  // The record's whole length, its length word included.
  std::size_t length() const { return length_; }
  std::uint8_t kind() const { return record_[kLengthWordSize]; }
  // The byte at `offset` from the start of the record.
  const std::uint8_t* at(std::size_t offset) const { return record_ + offset; }

 private:
  // The rest of next() for a record that does not lie whole in the input's
  // buffer, or whose length word `word` (null when not yet read) is damage.
  bool next_after(const std::uint8_t* word);
  void accept(std::size_t length) {
    length_ = length;
    offset_ = next_offset_;
    next_offset_ += static_cast<std::int64_t>(length);
    const std::uint8_t kind = record_[kLengthWordSize];
    if (kind == kLineKind) {
      ++counts_.lines;
    } else if (kind == kFormKind) {
      ++counts_.forms;
    } else {
      ++counts_.others;
    }
  }

  host::InputStream* input_;
  std::size_t length_ = 0;
  std::int64_t offset_ = -1;
  std::int64_t next_offset_;
  RecordCounts counts_;
  Fault fault_;
  std::array<std::uint8_t, kMaxRecordLength> buffer_{};
  // The record, its length word first: in the input's buffer or in buffer_.
  const std::uint8_t* record_ = buffer_.data();
};

}  // namespace convert
