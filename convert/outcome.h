// What can become of a run: the faults that stop the conversion of one
// return, and the exit codes of the program.
#pragma once

#include <cstdint>

namespace convert {

// Every code the program ends with. The last return converted gives one of
// the codes from 0 and 7 on; the command line's checks give the others.
enum class ExitCode : int {
  converted = 0,
  invalid_option = 1,
  invalid_input_dir = 2,
  invalid_output_dir = 3,
  wildcard_with_output_name = 4,
  no_return_found = 6,
  cannot_open_1988 = 7,
  cannot_open_1989 = 8,
  cannot_write_1989 = 9,
  cannot_read_1988 = 10,
  usage = 255,
};

// Which rule of the format a damaged 1988 return breaks.
enum class Damage {
  record_length,      // a length word below 3 or above 202
  short_form_record,  // a form record shorter than 47 bytes
  line_length,        // a line record shorter than 7 or longer than 122 bytes
  cut_too_long,       // its form type cuts more than the line's value holds
  missing_amount,     // a line whose amount is carried holds no whole amount
  too_many_forms,     // more than 100 form records
  links,              // form links that name no form or run in a circle
};

struct Fault {
  enum class Kind {
    none,
    cannot_open_input,
    cannot_create_output,
    damaged,
    read_error,  // the disk failed, or the 1988 file changed between the passes
    write_error,
  };

  Kind kind = Kind::none;
  // For a damaged return: which rule, and the record (counting from 0 after
  // the summary) and its offset in the file where pass 1 found it; -1 when
  // the damage lies in no one record.
  Damage damage = Damage::record_length;
  int record = -1;
  std::int64_t offset = -1;

  explicit operator bool() const { return kind != Kind::none; }

  static Fault damaged(Damage why, int record, std::int64_t offset) {
    return Fault{Kind::damaged, why, record, offset};
  }
  static Fault of(Kind kind) { return Fault{kind}; }
};

// What the user is told of a fault: the message line, which path goes on
// the line after it, and the conversion's result.
struct FaultReport {
  const char* message = "";
  bool names_output = false;  // the 1989 path rather than the 1988 one
  ExitCode exit_code = ExitCode::converted;
};

FaultReport report_of(const Fault& fault);

}  // namespace convert
