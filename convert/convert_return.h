// The conversion of one 1988 return into one 1989 return: open both, show
// the progress line, carry the header, put the blank summary in place, load
// and prune the forms, then write the surviving forms and their lines.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "convert/convert_options.h"
#include "convert/convert_records.h"
#include "convert/form_table.h"
#include "convert/summary_block.h"
#include "host/host.h"

namespace convert {

// The results of one conversion; the last one becomes the exit code.
constexpr std::int16_t kConverted = 0;
constexpr std::int16_t kCannotOpen1988 = 7;
constexpr std::int16_t kCannotOpen1989 = 8;
constexpr std::int16_t kCannotWrite1989 = 9;
constexpr std::int16_t kCannotRead1988 = 10;

// A full DOS path. `can_open` is false when the batch has already refused
// it (too long for its buffer, or a 1989 file this run has written); the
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
};

std::int16_t convert_return(Conversion& conversion, ReturnPath input_path, ReturnPath output_path);

}  // namespace convert
