// The conversion of one old return into one new return: open both, show
// the progress line, carry the header, put the blank summary in place, load
// and prune the forms, then write the surviving forms and their lines.
#pragma once

#include "console/console.h"
#include "convert/convert_options.h"
#include "convert/convert_records.h"
#include "convert/form_table.h"
#include "convert/outcome.h"
#include "convert/summary_block.h"
#include "host/host.h"

namespace convert {

// A full DOS path. `can_open` is false when the batch has already refused
// it (too long for its buffer, or a new file this run has written); the
// file then fails to open and `text` names it whole in the message.
struct ReturnPath {
  const char* text = "";
  bool can_open = true;
};

struct Conversion {
  host::Files& host;
  console::Console& console;
  const ConvertOptions& options;
  const SummaryBlock& summary;
  FormTable& forms;
  // Told what the passes do, for explaining a conversion; may be null.
  PassObserver* observer = nullptr;
  // Receives what stopped the run, with its reason, for telling why a
  // return was refused; may be null.
  Fault* fault = nullptr;
  // Receives what reached the new return, nothing when the run failed;
  // may be null.
  Carried* carried = nullptr;
};

// The result of the conversion, which becomes the exit code when it is the
// last of the batch.
ExitCode convert_return(Conversion& conversion, ReturnPath input_path, ReturnPath output_path);

// Shows what became of a return that failed, its message and then the path
// it names, and gives the result.
ExitCode show_fault(console::Console& console, const Fault& fault, const char* input_path,
                    const char* output_path);

}  // namespace convert
