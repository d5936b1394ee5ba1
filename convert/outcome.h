// What can become of a run: the faults that stop the conversion of one
// return, and the exit codes of the program.
#pragma once

#include <cstdint>
#include <string>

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
  cannot_open_old = 7,
  cannot_open_new = 8,
  cannot_write_new = 9,
  cannot_read_old = 10,
  usage = 255,
};

// Which rule of the format a damaged old return breaks.
enum class Damage {
  record_length,        // a length word below 3 or above 202
  short_form_record,    // a form record shorter than 47 bytes
  line_length,          // a line record shorter than 7 or longer than 122 bytes
  cut_too_long,         // its form type cuts more than the line's value holds
  missing_amount,       // a line whose amount is carried holds no whole amount
  too_many_forms,       // more than 100 form records
  link_names_no_form,   // a form link beyond the forms of the file
  link_not_named_back,  // a next_sibling or prev_sibling the form it names does not return
  same_type_circle,     // a same-type chain that never reaches a form naming itself
  sibling_circle,       // a sibling walk that never reaches -1
  below_itself,         // a form among the forms below it
};

// The four links of a form descriptor.
enum class FormLink { none, next_same_type, first_child, prev_sibling, next_sibling };

// The values that broke the rule, as the file holds them; each rule fills
// the ones it speaks of.
struct DamageFacts {
  int length = 0;      // the record's length word
  int form_type = -1;  // of the form a line record belongs to
  int line_number = -1;
  int cut = 0;    // bytes the line's form type cuts from its end
  int form = -1;  // the form (its reference) whose link is damaged
  FormLink link = FormLink::none;
  int link_value = 0;  // what that link holds
  int form_count = 0;  // forms of the file, or form records read so far
  int other = -1;      // the form a walk comes back to, or that does not name back
};

struct Fault {
  enum class Kind {
    none,
    cannot_open_input,
    cannot_create_output,
    damaged,
    read_error,  // the disk failed, or the old file changed between the passes
    write_error,
  };

  Kind kind = Kind::none;
  // For a damaged return: which rule, and the record (counting from 0 after
  // the summary) and its offset in the file where pass 1 found it; for a
  // damaged link, the record of the form that holds it.
  Damage damage = Damage::record_length;
  int record = -1;
  std::int64_t offset = -1;
  DamageFacts facts;

  explicit operator bool() const { return kind != Kind::none; }

  static Fault damaged(Damage why, int record, std::int64_t offset, const DamageFacts& facts) {
    return Fault{Kind::damaged, why, record, offset, facts};
  }
  static Fault of(Kind kind) {
    Fault fault;
    fault.kind = kind;
    return fault;
  }
};

// Why a return was refused, in words: for a damaged one the rule, the
// record and the values that broke it, e.g. "record 17 at byte 2,431: a
// line record of length 5, shorter than 7". Empty for no fault.
std::string describe_damage(const Fault& fault);

// The rule a damaged return breaks as one word for scripts, the name of its
// Damage: "line_length", "link_names_no_form".
const char* damage_condition(Damage damage);

// The rule broken, in words, without the record's place: "a line record of
// length 5, shorter than 7".
std::string damage_words(const Fault& fault);

// Where a record lies, as the reasons begin: "record 17 at byte 2,431: ".
std::string record_place(int record, std::int64_t offset);

// What the user is told of a fault: the message line, which path goes on
// the line after it, and the conversion's result.
struct FaultReport {
  const char* message = "";
  bool names_output = false;  // the new path rather than the old one
  ExitCode exit_code = ExitCode::converted;
};

FaultReport report_of(const Fault& fault);

}  // namespace convert
