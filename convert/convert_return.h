// The conversion of one old return into one new return: open both, show
// the progress line, carry the header, put the blank summary in place, load
// and prune the forms, then write the surviving forms and their lines.
#pragma once

#include "console/console.h"
#include "convert/convert_options.h"
#include "convert/convert_records.h"
#include "convert/form_table.h"
#include "convert/outcome.h"
#include "convert/spread_records.h"
#include "host/host.h"

namespace convert {

// A full DOS path. `can_open` is false when the batch has already refused
// it (too long for its buffer, or a new file this run has written); the
// file then fails to open and `text` names it whole in the message.
struct ReturnPath {
  const char* text = "";
  bool can_open = true;
};

// What a caller learns of one conversion besides its result; each may be
// null.
struct ConversionNotes {
  // Told what the passes do, for explaining a conversion.
  PassObserver* observer = nullptr;
  // Receives what stopped the run, with its reason, for telling why a
  // return was refused.
  Fault* fault = nullptr;
  // Receives what reached the new return, nothing when the run failed.
  Carried* carried = nullptr;
};

// Converts the returns of a run one after another, on the files, the
// screen and the options it is given. It owns the table that each return's
// forms are loaded into, one table for every file as in a run of convert.
class Converter {
 public:
  // `spread` says how pass 2 of a large return is shared among threads.
  Converter(host::Files& files, console::Console& console, const ConvertOptions& options,
            SpreadRule spread = {})
      : files_(files), console_(console), options_(options), spread_(spread) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // The result of the conversion, which becomes the exit code when it is
  // the last of the batch.
  ExitCode convert(ReturnPath input_path, ReturnPath output_path,
                   const ConversionNotes& notes = {});

 private:
  Fault convert_file(ReturnPath input_path, ReturnPath output_path, PassObserver* observer,
                     Carried& carried);
  Fault carry_return(host::InputStream& input, host::OutputStream& output,
                     const std::optional<host::FileIdentity>& identity, PassObserver* observer,
                     Carried& carried);
  void show_progress(const char* output_path);

  host::Files& files_;
  console::Console& console_;
  const ConvertOptions& options_;
  const SpreadRule spread_;
  FormTable forms_;
  RecordCuts cuts_;
};

// Shows what became of a return that failed, its message and then the path
// it names, and gives the result.
ExitCode show_fault(console::Console& console, const Fault& fault, const char* input_path,
                    const char* output_path);

}  // namespace convert
