// Pass 2 of a conversion: the form and line records are read again, and the
// surviving forms are written as pruning left them, each followed by its
// lines in 1989 numbering, or the lines are dropped.
#pragma once

#include <cstdint>

#include "convert/form_table.h"
#include "convert/record_format.h"
#include "host/host.h"

namespace convert {

// What became of one line record, so that a reader of the conversion can
// be told why.
enum class LineFate {
  written,
  no_row,              // the table lists no such 1988 line
  not_carried,         // the line has no 1989 line
  level_above_option,  // the line's level is above the option
  needs_option_2,      // a level-'0' line under option '1'
  no_supporting_form,  // a level-'0' line whose supporting form is gone
};

struct LineReport {
  LineFate fate = LineFate::written;
  std::uint16_t old_line = 0;
  std::int16_t new_line = -1;
  std::uint8_t link = 0;
  char level = '0';
  std::size_t cut_bytes = 0;    // bytes cut from the end by the form type
  bool amount_blanked = false;  // a level-'0' amount carried as 0
  bool amount_carried = false;  // line 17 of a form of type 22 took in line 14
};

// Told of every form record and every line record under a surviving form,
// in file order, as pass 2 handles them.
class PassObserver {
 public:
  virtual ~PassObserver() = default;
  // Pass 1 has loaded the forms; pruning comes next.
  virtual void on_forms_loaded(const FormTable& table) = 0;
  // `record` counts the form records of the file from 0; `entry` is -1 when
  // pruning removed the form.
  virtual void on_form(int record, std::int16_t entry) = 0;
  virtual void on_line(const LineReport& report) = 0;
  // A line record that goes with a removed form, or comes before any form.
  virtual void on_line_without_form(std::uint16_t old_line) = 0;
};

struct PassState {
  bool has_current_form = false;
  std::int16_t current_form = 0;
  std::int32_t carry_amount = 0;
};

enum class PassResult { done, damaged, read_error, write_error };

PassResult convert_records(RecordReader& reader, host::OutputStream& output, const FormTable& table,
                           char option_level, PassObserver* observer = nullptr);

bool write_form_record(const FormTable& table, std::int16_t index, PassState& state,
                       host::OutputStream& output);

// Converts the line record in the reader's buffer, which belongs to entry
// `form_index`, and writes it or drops it. False when the write failed.
bool convert_line_record(const FormTable& table, std::int16_t form_index, RecordReader& record,
                         char option_level, PassState& state, host::OutputStream& output,
                         LineReport& report);

// The first entry that supports 1989 line `line` of entry `form_index`, or 0
// when there is none. Needs the index that prune_forms builds.
std::uint8_t find_linked_form(const FormTable& table, std::int16_t form_index, std::int16_t line);

}  // namespace convert
