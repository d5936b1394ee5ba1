// The limits a record must keep before either pass acts on it. Both passes
// check every record, pass 2 because the file may have changed since pass 1.
#pragma once

#include "convert/line_map/line_map.h"
#include "convert/outcome.h"
#include "convert/record_format.h"

namespace convert {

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
      if (length < kLineHeadLength || length > kMaxLineRecordLength) return false;
      // The lines of most forms have no rule of their own to keep.
      return (cuts_ == nullptr && !carries_amount_) || keeps_line_rules(record);
    }
    if (record.kind() == kFormKind) {
      if (record.length() < kFormRecordLength) return false;
      note_form(record.at(kLengthWordSize + 1)[0]);
    }
    return true;
  }

 private:
  void note_form(int file_form_type);
  bool keeps_line_rules(const RecordReader& record) const;
  Fault damage_of(const RecordReader& record) const;

  // The type of the last form record read, as the file gives it; -1
  // before the first. With it, the cuts of its lines, null when none of
  // them is cut, and whether it carries an amount from line to line.
  int file_form_type_ = -1;
  const std::uint8_t* cuts_ = nullptr;
  bool carries_amount_ = false;
};

}  // namespace convert
