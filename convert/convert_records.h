// Pass 2 of a conversion: the form and line records are read again, and the
// surviving forms are written as pruning left them, each followed by its
// lines in 1989 numbering, or the lines are dropped.
#pragma once

#include <optional>

#include "convert/form_table.h"
#include "convert/line_decision.h"
#include "convert/outcome.h"
#include "convert/record_format.h"
#include "host/host.h"

namespace convert {

// Told of every form record and every line record under a surviving form,
// in file order, as pass 2 handles them.
class PassObserver {
 public:
  virtual ~PassObserver() = default;
  // Pass 1 has loaded the forms; pruning comes next.
  virtual void on_forms_loaded(const FormTable& table) = 0;
  // `record` counts the form records of the file from 0; `entry` is empty
  // when pruning removed the form.
  virtual void on_form(int record, std::optional<int> entry) = 0;
  virtual void on_line(const LineDecision& decision) = 0;
  // A line record that goes with a removed form, or comes before any form.
  virtual void on_line_without_form(int old_line) = 0;
};

// Reads the records from the reader's position to the end of the file and
// writes the carried ones. A record that breaks the format's limits here,
// after pass 1 found none, means the file changed: a read error.
Fault convert_records(RecordReader& reader, host::OutputStream& output, const FormTable& table,
                      char option_level, PassObserver* observer = nullptr);

}  // namespace convert
