// The limits a record must keep before either pass acts on it. Both passes
// check every record, pass 2 because the file may have changed since pass 1.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "convert/line_map/line_map.h"
#include "convert/outcome.h"
#include "convert/record_format.h"

namespace convert {

namespace record_checks_detail {

// The shortest a line record of each line of a form type may be: the line
// head, and for the lines with a rule of their own room for what the rule
// needs, the cut of the form type or the four bytes of a carried amount.
constexpr std::array<std::array<std::uint8_t, kCutLines>, kFormTypes> shortest_lines() {
  std::array<std::array<std::uint8_t, kCutLines>, kFormTypes> table{};
  for (auto& row : table) row.fill(kLineHeadLength);
  for (const LineCut& cut : kLineCuts) {
    table[static_cast<std::size_t>(cut.form_type)][static_cast<std::size_t>(cut.old_line)] =
        static_cast<std::uint8_t>(kLineHeadLength + static_cast<std::size_t>(cut.bytes));
  }
  for (const AmountCarry& carry : kAmountCarries) {
    for (const int line : {carry.from_line, carry.into_line}) {
      std::uint8_t& shortest =
          table[static_cast<std::size_t>(carry.form_type)][static_cast<std::size_t>(line)];
      shortest = std::max(shortest, static_cast<std::uint8_t>(kValueOffset + kAmountSize));
    }
  }
  return table;
}
inline constexpr auto kShortestLines = shortest_lines();

constexpr bool carries_name_cut_lines() {
  for (const AmountCarry& carry : kAmountCarries) {
    if (carry.from_line >= kCutLines || carry.into_line >= kCutLines) return false;
  }
  return true;
}
static_assert(carries_name_cut_lines(), "a carried line lies beyond the lines a rule may name");

}  // namespace record_checks_detail

class RecordCheck {
 public:
  // The damage of the record in the reader, with the values that make it;
  // no fault when the record keeps every limit.
  Fault check(const RecordReader& record) {
    if (keeps_limits(record)) return Fault{};
    return damage_of(record);
  }

  // The same test without the reasons, for the passes' every record.
  bool keeps_limits(const RecordReader& record) {
    if (record.kind() == kLineKind) {
      const std::size_t length = record.length();
      if (!is_line_length(length)) return false;
      return keeps_line_rules(record.at(0), length);
    }
    if (record.kind() == kFormKind) {
      if (record.length() < kFormRecordLength) return false;
      note_form(record.at(kLengthWordSize + 1)[0]);
    }
    return true;
  }

  // Whether any line under the last form read has a rule of its own.
  bool has_line_rules() const { return shortest_lines_ != nullptr; }

  // Whether a line record of `length` bytes, as long as a line record may
  // be, leaves room for the rules of its line under the last form read.
  bool keeps_line_rules(const std::uint8_t* record, std::size_t length) const {
    // The lines of most forms have no rule of their own to keep.
    if (shortest_lines_ == nullptr) return true;
    const int line = read_u16(record + kLineNumberOffset);
    return line >= kCutLines || length >= shortest_lines_[line];
  }

  // The line records from the reader's position on that lie whole in the
  // input's buffer and keep every limit, taken at once.
  RecordBytes take_sound_lines(RecordReader& reader) const {
    // Under most forms no line has a rule of its own: the run is read for
    // its kinds and lengths alone.
    if (!has_line_rules()) {
      return reader.take_lines_while([](const std::uint8_t* /*record*/, std::size_t /*length*/,
                                        std::size_t /*buffered*/) { return true; });
    }
    return reader.take_lines_while(
        [this](const std::uint8_t* record, std::size_t length, std::size_t /*buffered*/) {
          return keeps_line_rules(record, length);
        });
  }

  // Checks the lines that follow as under a form record of `file_form_type`,
  // as the file gives it, just read: where a pass takes up the records
  // partway through the file.
  void note_form(int file_form_type);

 private:
  Fault damage_of(const RecordReader& record) const;

  // The type of the last form record read, as the file gives it; -1
  // before the first. With it, the shortest length of each of its lines,
  // null when none of them has a rule of its own.
  int file_form_type_ = -1;
  const std::uint8_t* shortest_lines_ = nullptr;
};

}  // namespace convert
