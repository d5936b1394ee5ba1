// The forms of the return being converted: pass 1 loads every form record's
// descriptor with its parent lines in new numbering, and pruning removes
// the forms the option does not carry, with everything that hangs below
// them, renumbering and relinking the rest.
#pragma once

#include <array>
#include <cstdint>

#include "convert/outcome.h"
#include "convert/record_cuts.h"
#include "convert/record_format.h"

namespace convert {

constexpr int kMaxForms = 100;

// A line record names its supporting form in the low seven bits of one
// byte, 0 for none.
using LinkByte = std::uint8_t;
constexpr int kLineNumbersOfAForm = 256;

struct FormEntry {
  // As pass 1 and pruning leave it: new parent lines, renumbered, relinked.
  FormDescriptor descriptor;
  // As the file gave it; pass 2 knows the form record by it.
  FormDescriptor as_read;
  // Taken out by pruning. A form of type 0 in the file is still a form
  // until pruning removes it, so the type alone cannot say.
  bool removed = false;
  // Where pass 1 read its record: the record's number after the summary
  // and its offset in the file, for telling where a damaged link lies.
  int record = -1;
  std::int64_t offset = -1;
  // For each new line of this form, the first entry that supports it, or
  // 0 when none does; pruning fills it, so that pass 2 finds a supporting
  // form in one step instead of a search of the table.
  std::array<LinkByte, kLineNumbersOfAForm> supporting{};
};

struct FormTable {
  // Entries 0 to count - 1 are in use, in file order.
  std::array<FormEntry, kMaxForms> entries{};
  int count = 0;
  // The entry that the n-th form record of the file ended up in, or -1
  // when pruning removed it; pass 2 finds each record's entry through it.
  std::array<int, kMaxForms> record_entry{};
};

// Pass 1: empties the table, then reads every record from the reader's
// position to the end of the file and loads the form records. Refuses a
// file whose records or links are damaged. `cuts`, when given, learns
// where pass 2 may cut the records.
Fault load_forms(RecordReader& reader, FormTable& table, RecordCuts* cuts = nullptr);

// Removes what the option does not carry, relinks and compacts the rest,
// and indexes the supporting forms of what stays.
void prune_forms(FormTable& table, char option_level);

}  // namespace convert
