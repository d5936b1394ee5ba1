// Where pass 1 found records to start, about every so many bytes: the
// places where pass 2 of a large return may be cut into slices, each of
// which can be carried apart from the others.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace convert {

// A record start, with what pass 2 must know there: how many form records
// came before it, and the type of the last of them as the file gives it
// (-1 before the first).
struct RecordCut {
  std::uint32_t offset = 0;
  int form_records = 0;
  int file_form_type = -1;
};

class RecordCuts {
 public:
  // Forgets the last return's cuts; the records start at `records_start`,
  // the first cut, and the next comes `every` bytes on or later.
  void start(std::uint32_t records_start, std::uint32_t every) {
    cuts_.clear();
    every_ = std::max<std::uint32_t>(every, 1);
    cuts_.push_back({records_start, 0, -1});
    next_ = std::uint64_t{records_start} + every_;
  }

  // Told each record that pass 1 reads one at a time, before it acts on
  // it: a record far enough on becomes the next cut.
  void note(std::int64_t offset, int form_records, int file_form_type) {
    if (offset < static_cast<std::int64_t>(next_)) return;
    cuts_.push_back({static_cast<std::uint32_t>(offset), form_records, file_form_type});
    next_ = static_cast<std::uint64_t>(offset) + every_;
  }

  const std::vector<RecordCut>& cuts() const { return cuts_; }

 private:
  std::vector<RecordCut> cuts_;
  std::uint32_t every_ = 0;
  std::uint64_t next_ = 0;
};

}  // namespace convert
