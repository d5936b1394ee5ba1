// Pass 2 of a conversion: the form and line records are read again, and the
// surviving forms are written as pruning left them, each followed by its
// lines in new numbering, or the lines are dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "convert/form_table.h"
#include "convert/line_decision.h"
#include "convert/outcome.h"
#include "convert/record_format.h"
#include "host/host.h"

namespace convert {

// Told what a conversion does with each part of the return, in file order,
// for explaining a conversion. Each call has nothing to do by default.
class PassObserver {
 public:
  virtual ~PassObserver() = default;
  // Whether the header record went across (a file without one has none
  // copied) and whether an old summary record was read; the blank 1989
  // summary goes out either way.
  virtual void on_head(bool /*header_copied*/, bool /*summary_read*/) {}
  // Pass 1 has loaded the forms; pruning comes next.
  virtual void on_forms_loaded(const FormTable& /*table*/) {}
  // Pass 2 begins, with the table as pruning left it.
  virtual void on_forms_pruned(const FormTable& /*table*/) {}
  // `record` counts the form records of the file from 0; `entry` is empty
  // when pruning removed the form.
  virtual void on_form(int /*record*/, std::optional<int> /*entry*/) {}
  // A line record under a surviving form: as the file gave it, and as the
  // pass left it (which is written only when the decision says so).
  virtual void on_line(const LineDecision& /*decision*/, RecordBytes /*as_read*/,
                       RecordBytes /*as_left*/) {}
  // A line record that goes with a removed form, or comes before any form.
  virtual void on_line_without_form(RecordBytes /*record*/) {}
  // A record of any other kind, which is never carried.
  virtual void on_other_record(RecordBytes /*record*/) {}
  // The run failed: the fault that ended it.
  virtual void on_fault(const Fault& /*fault*/) {}
};

// What reached the new return: its form records and line records.
struct Carried {
  int forms = 0;
  int lines = 0;
};

// Reads the records from the reader's position to the end of the file and
// writes the carried ones, counting them in `carried`, when it is given, if
// the pass ends well. A
// record that breaks the format's limits here, after pass 1 found none,
// means the file changed: a read error.
Fault convert_records(RecordReader& reader, host::OutputStream& output, const FormTable& table,
                      char option_level, PassObserver* observer = nullptr,
                      Carried* carried = nullptr);

// Where pass 2 takes up the records partway through the file: how many form
// records came before, the type of the last of them as the file gives it
// (-1 for none), and the amount its lines carry on so far.
struct PassStart {
  int form_records = 0;
  int file_form_type = -1;
  std::int32_t carry_amount = 0;
};

// What pass 2 left after a part of the file.
struct PassEnd {
  RecordCounts counts;
  Carried written;
  std::int32_t carry_amount = 0;
};

// Pass 2 over the records from the reader's position to the end of what it
// reads, taken up as `start` says: the records of one slice of a large
// return, carried on a thread of their own.
Fault convert_slice(RecordReader& reader, host::OutputStream& output, const FormTable& table,
                    char option_level, const PassStart& start, PassEnd& end);

}  // namespace convert
