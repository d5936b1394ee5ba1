// The limits a record must keep before either pass acts on it. Both passes
// check every record, pass 2 because the file may have changed since pass 1.
#pragma once

#include "convert/outcome.h"
#include "convert/record_format.h"

namespace convert {

class RecordCheck {
 public:
  // The damage of the record in the reader, with the values that make it;
  // no fault when the record keeps every limit.
  Fault check(const RecordReader& record);

 private:
  // The type of the last form record read, as the file gives it; -1
  // before the first.
  int file_form_type_ = -1;
};

}  // namespace convert
