// The forms of the return being converted: pass 1 loads every form record's
// descriptor with its parent lines in 1989 numbering, and pruning removes
// the forms the option does not carry, with everything that hangs below
// them, renumbering and relinking the rest.
#pragma once

#include <array>
#include <cstdint>

#include "convert/record_format.h"

namespace convert {

constexpr int kMaxForms = 100;

struct FormTable {
  std::array<FormDescriptor, kMaxForms> entries{};
  // The index of the last entry in use (-1: none). While pass 1 runs, the
  // number of entries loaded so far.
  std::int16_t last_form = -1;
  // The instance and parent instance of each entry as the file gave them;
  // they move with their entry when the table is compacted.
  std::array<std::uint16_t, kMaxForms> saved_instance{};
  std::array<std::uint16_t, kMaxForms> saved_parent_instance{};
  // Entries that pruning has taken out. A form of type 0 in the file is
  // still a form until pruning removes it, so the type alone cannot say.
  std::array<bool, kMaxForms> removed{};

  // Pass 1 only: each entry's descriptor as the file gave it, and whether
  // pass 1 turned any form of type 18 into type 21.
  std::array<FormDescriptor, kMaxForms> as_read{};
  bool turned_18_into_21 = false;

  // The entry that the n-th form record of the file ended up in, or -1 when
  // pruning removed it; pass 2 finds each record's entry through it.
  std::int16_t records_loaded = 0;
  std::array<std::int16_t, kMaxForms> record_entry{};

  // For each entry and each 1989 line number, the first entry that supports
  // that line of it, or 0 when none does; pruning fills it, so that pass 2
  // finds a supporting form in one step instead of a search of the table.
  std::array<std::array<std::uint8_t, 256>, kMaxForms> supporting_form{};
};

enum class LoadResult { loaded, damaged, read_error };

// Checks one record against the limits of the format. `file_form_type` is
// the type of the last form record read, as the file gives it (-1 before
// the first); a form record sets it.
bool record_is_sound(const RecordReader& record, int& file_form_type);

// Pass 1: reads every record from the reader's position to the end of the
// file and loads the form records. last_form must be 0 on entry and holds
// the number of entries loaded afterwards. Refuses a file whose records or
// links are damaged.
LoadResult load_forms(RecordReader& reader, FormTable& table);

// The 1989 parent line of a 1988 line of a parent form type: the low byte of
// the table's new line (255 when the line is not carried), or the line as
// it stands when the table lists no such line.
std::uint8_t remap_parent_line(std::uint8_t parent_type, std::uint8_t line);

// True when the option does not carry the form on its own account: its form
// type's level, or a parent line that does not come across.
bool form_is_excluded(const FormDescriptor& form, char option_level);

// Removes what the option does not carry, relinks and compacts the rest,
// and indexes the supporting forms of what stays.
void prune_forms(FormTable& table, char option_level);
void delete_form_subtree(FormTable& table, std::int16_t index);
void renumber_same_type(FormTable& table, std::int16_t index);
void compact_forms(FormTable& table);
void shift_links(FormTable& table, std::int16_t index);

}  // namespace convert
