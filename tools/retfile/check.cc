/*
 * Judges whether a stream holds a well-formed return of one of two years, by a different route for
 * each. For 1988 it runs the converter over the input, throws the output away and turns the Fault
 * the run leaves into a CheckResult. For 1989 it reads the file item by item, tests each record as
 * it comes and gathers forms and line links in a NewReturnSeen. Links are tested after the last
 * record, since the form count is known only then. The first broken rule found ends either check,
 * and notes are added only to a well-formed result.
 */
#include "tools/retfile/check.h"

#include <array>
#include <istream>
#include <set>
#include <utility>
#include <vector>

#include "convert/convert_return.h"
#include "convert/line_map/line_map.h"
#include "host/memory/memory_machine.h"
#include "tools/retfile/explain.h"

namespace retfile {
namespace {

using convert::Converter;
using convert::ConvertOptions;
using convert::Damage;
using convert::DamageFacts;
using convert::decode_descriptor;
using convert::describe_damage;
using convert::Fault;
using convert::FormDescriptor;
using convert::FormLink;
using convert::FormTable;
using convert::kFormKind;
using convert::kFormRecordLength;
using convert::kFormTypes;
using convert::kLengthWordSize;
using convert::kLineHeadLength;
using convert::kLineKind;
using convert::kLineMapRows;
using convert::kLineNumberOffset;
using convert::kLinkOffset;
using convert::kMaxForms;
using convert::kMaxLineRecordLength;
using convert::kNewSummaryBlockSize;
using convert::kSummaryHeadSize;
using convert::line_map_rows;
using convert::LineMapRow;
using convert::PassObserver;
using convert::read_u16;
using convert::record_place;

// The one 1988 return of a check, and a 1989 file that is thrown away as
// it is written.
class OneReturn final : public host::Files {
 public:
  explicit OneReturn(std::unique_ptr<host::InputStream> input) : input_(std::move(input)) {}
  // The path is ignored. The stream is moved out, so a second call gets a null pointer.
  std::unique_ptr<host::InputStream> open_input(const char*) override { return std::move(input_); }
  std::unique_ptr<host::OutputStream> create_output(const char*) override {
    return discarding_output();
  }

 private:
  std::unique_ptr<host::InputStream> input_;
};

// An empty reason is what makes a result well formed, so a failure must always pass some text
// here.
CheckResult verdict(const std::string& reason) {
  return {reason.empty(), reason, {}, {}};
}

// A record that breaks a rule of the 1989 format, with its place.
CheckResult damaged(const char* condition, int record, std::size_t offset,
                    const std::string& text) {
  const auto at = static_cast<std::int64_t>(offset);
  // The reason carries the place in front of its text. DamageData keeps the bare text, because
  // record and offset have fields of their own there.
  return {
      false, record_place(record, at) + text, {}, driver::DamageData{condition, record, at, text}};
}

// The same where the rule is the converter's own.
CheckResult damaged(const Fault& fault) {
  // Faults of other kinds, and a Fault that no one set, carry no record data. Whether they count
  // as well formed hangs on describe_damage returning an empty string.
  if (fault.kind != Fault::Kind::damaged) return verdict(describe_damage(fault));
  return {false, describe_damage(fault), {}, driver::damage_data(fault)};
}

// What the converter met of a return that it takes.
class Parts final : public PassObserver {
 public:
  void on_head(bool header_copied, bool summary_read) override {
    header_ = header_copied;
    summary_ = summary_read;
  }
  void on_forms_loaded(const FormTable& table) override { forms_ = table.count; }

  // Reads what the callbacks left, so it has meaning only after the run. A callback that never
  // came leaves its part reported as lacking.
  std::vector<std::string> missing() const {
    std::vector<std::string> notes;
    if (!header_) notes.emplace_back("it has no header record");
    if (!summary_) notes.emplace_back("it has no summary record");
    if (forms_ == 0) notes.emplace_back("it has no forms");
    return notes;
  }

 private:
  bool header_ = false;
  bool summary_ = false;
  int forms_ = 0;
};

// Which 1989 line numbers each form type has.
const std::array<std::set<int>, kFormTypes>& lines_1989() {
  // Built on the first call and shared by later ones.
  static const std::array<std::set<int>, kFormTypes> lines = [] {
    std::array<std::set<int>, kFormTypes> result;
    for (std::size_t row_index = 0; row_index < kLineMapRows; ++row_index) {
      const LineMapRow& row = line_map_rows()[row_index];
      // A negative new_line means that the row gives no 1989 line. Rows that lead to the same line
      // merge in the set.
      if (row.new_line >= 0) result[row.form_type].insert(row.new_line);
    }
    return result;
  }();
  return lines;
}

CheckResult damage_at(Damage damage, int record, std::size_t offset, const DamageFacts& facts) {
  return damaged(Fault::damaged(damage, record, static_cast<std::int64_t>(offset), facts));
}

std::string kind_shown(std::uint8_t kind) {
  // Visible ASCII is shown as a quoted character, the rest as a number: 0x41 gives 'A', while a
  // space, 0x20, gives 32.
  if (kind >= 0x21 && kind < 0x7F) return std::string("'") + static_cast<char>(kind) + "'";
  return std::to_string(kind);
}

// What a record of the 1989 file may not be, told as the converter's
// damage is told where the rule is the same; well formed when it is none.
CheckResult record_fault(const Item& item, const std::uint8_t* bytes, int record,
                         int forms_before) {
  DamageFacts facts;
  facts.length = static_cast<int>(item.size);
  const std::uint8_t kind = bytes[kLengthWordSize];
  if (kind == kFormKind && item.size != kFormRecordLength) {
    return damaged("form_record_length", record, item.offset,
                   "a form record of length " + std::to_string(item.size) + ", not " +
                       std::to_string(kFormRecordLength));
  }
  // Length is tested before position, so a line of bad length ahead of the first form is told as a
  // length fault. Passing this test also means that the whole line head is there for record_damage
  // to read.
  if (kind == kLineKind && (item.size < kLineHeadLength || item.size > kMaxLineRecordLength)) {
    return damage_at(Damage::line_length, record, item.offset, facts);
  }
  if (kind == kLineKind && forms_before == 0) {
    return damaged("line_before_first_form", record, item.offset,
                   "a line record before the first form");
  }
  if (kind != kFormKind && kind != kLineKind) {
    return damaged("record_kind", record, item.offset,
                   "a record of kind " + kind_shown(kind) + ", neither a form nor a line");
  }
  return verdict("");
}

// Keeps the place of the form with its descriptor, so that a bad link found after the last record
// can still be told with the record that holds it.
struct FormSeen {
  FormDescriptor descriptor;
  int record;
  std::size_t offset;
};

struct LineLink {
  // Below zero while no line has used this link byte.
  int record = -1;
  std::size_t offset = 0;
  int line = 0;
};

// What the check of a new return gathers as it reads the file.
struct NewReturnSeen {
  bool header = false;
  bool summary = false;
  int record = 0;  // counting the records after the summary
  std::vector<FormSeen> forms;
  std::uint8_t form_type = 0;  // of the last form
  // For each link byte, the first line that holds it: the file's form count
  // is known only at its end.
  std::array<LineLink, 256> first_link{};
};

// Whether a record of a new return is well formed; what the later checks
// need of it goes into `seen`.
CheckResult record_damage(const Item& item, const std::uint8_t* bytes, NewReturnSeen& seen) {
  if (item.type == Item::Type::header) {
    seen.header = true;
    return verdict("");
  }
  if (item.type == Item::Type::summary) {
    if (item.size != kSummaryHeadSize + kNewSummaryBlockSize) {
      return verdict("the summary record has kind " + kind_shown(bytes[kLengthWordSize]) +
                     ", not 'S', so it holds no summary block");
    }
    seen.summary = true;
    return verdict("");
  }
  // Comes before the stray test, so that loose bytes ahead of a whole summary are told as a file
  // that ends too soon.
  if (!seen.summary) return verdict("the file ends before its summary record is whole");
  // Even one stray byte fails here, though YearFit::clean() lets one pass.
  if (item.type == Item::Type::stray) {
    return damaged("stray_bytes", seen.record, item.offset,
                   std::to_string(item.size) + " bytes that make no record");
  }
  CheckResult wrong = record_fault(item, bytes, seen.record, static_cast<int>(seen.forms.size()));
  if (!wrong.well_formed) return wrong;
  if (item.type == Item::Type::form) {
    // Tested before the form is stored: with 100 forms held, the next one is refused and reported
    // as a count of 101.
    if (seen.forms.size() == static_cast<std::size_t>(kMaxForms)) {
      DamageFacts facts;
      facts.form_count = kMaxForms + 1;
      return damage_at(Damage::too_many_forms, seen.record, item.offset, facts);
    }
    // The descriptor starts after the length word and the kind byte. record_fault has already made
    // sure of the record's length.
    seen.forms.push_back(
        {decode_descriptor(bytes + kLengthWordSize + 1), seen.record, item.offset});
    seen.form_type = seen.forms.back().descriptor.form_type;
  } else {
    // record_fault lets through only forms and lines, so what is left here is a line, and it
    // belongs to the last form read.
    const int line = read_u16(bytes + kLineNumberOffset);
    // The range test must stay first: form_type comes straight from the descriptor and is the
    // index into the table.
    if (seen.form_type >= kFormTypes || lines_1989()[seen.form_type].count(line) == 0) {
      return damaged("no_1989_line", seen.record, item.offset,
                     "line " + std::to_string(line) + " is no 1989 line of form type " +
                         std::to_string(seen.form_type));
    }
    LineLink& first = seen.first_link[bytes[kLinkOffset]];
    // Later lines with the same link byte are not kept, so the entry stays at the earliest one.
    if (first.record < 0) first = {seen.record, item.offset, line};
  }
  // Reached only by an accepted form or line. A fault in the third such record is therefore told
  // as record 2.
  ++seen.record;
  return verdict("");
}

// Every link of a form names a form of the file.
CheckResult form_link_damage(const std::vector<FormSeen>& forms) {
  // A form may link to one that stands later in the file, so this needs the full list.
  const int count = static_cast<int>(forms.size());
  for (int index = 0; index < count; ++index) {
    const FormSeen& seen = forms[static_cast<std::size_t>(index)];
    const FormDescriptor& form = seen.descriptor;
    const auto names_no_form = [&](FormLink link, int value) {
      DamageFacts facts;
      facts.form = index;
      facts.link = link;
      facts.link_value = value;
      facts.form_count = count;
      return damage_at(Damage::link_names_no_form, seen.record, seen.offset, facts);
    };
    // This link has no value for "none": in a file of 3 forms it must be 0 to 2, and -1 is damage.
    if (form.next_same_type < 0 || form.next_same_type >= count) {
      return names_no_form(FormLink::next_same_type, form.next_same_type);
    }
    for (const auto& [link, value] : {std::pair{FormLink::first_child, form.first_child},
                                      std::pair{FormLink::prev_sibling, form.prev_sibling},
                                      std::pair{FormLink::next_sibling, form.next_sibling}}) {
      // Here -1 stands for no form and passes. With 3 forms, -2 and 3 are both damage.
      if (value < -1 || value >= count) return names_no_form(link, value);
    }
  }
  return verdict("");
}

// Every line links to a form of the file: told of the first line in the
// file that does not.
CheckResult line_link_damage(const std::array<LineLink, 256>& first_link, int forms) {
  const LineLink* first_bad = nullptr;
  // Link bytes below the form count name a form, so the search starts at the count. Each entry
  // holds the first line with its byte, so the lowest record among them is the first bad line of
  // the file. With 2 forms, byte 5 first seen at record 4 and byte 9 at record 3, byte 9 is told.
  for (int link = forms; link < 256; ++link) {
    const LineLink& line = first_link[static_cast<std::size_t>(link)];
    if (line.record >= 0 && (first_bad == nullptr || line.record < first_bad->record)) {
      first_bad = &line;
    }
  }
  if (first_bad == nullptr) return verdict("");
  // LineLink does not store the link byte; its position in the array gives it back.
  const int link = static_cast<int>(first_bad - first_link.data());
  return damaged("line_links_no_form", first_bad->record, first_bad->offset,
                 "line " + std::to_string(first_bad->line) + " links to form " +
                     std::to_string(link) + ", which the file does not have (there " +
                     (forms == 1 ? "is 1 form)" : "are " + std::to_string(forms) + " forms)"));
}

}  // namespace

const char* year_name(Year year) {
  return year == Year::y1988 ? "1988" : "1989";
}

Year other_year(Year year) {
  return year == Year::y1988 ? Year::y1989 : Year::y1988;
}

CheckResult check_1988(std::unique_ptr<host::InputStream> input) {
  OneReturn files(std::move(input));
  host::MemoryMachine screen;
  console::Console console(screen);
  ConvertOptions options;
  options.quiet = true;
  // The verdict does not hang on the option: the damage rules come before
  // pruning.
  Converter converter(files, console, options);
  Fault fault;
  Parts parts;
  // The two paths only fill the call, as OneReturn opens its one stream whatever the name. The
  // observer and the fault are filled during the run and read after it.
  converter.convert({"C:\\RETURN.R88", true}, {"C:\\RETURN.R89", true},
                    {.observer = &parts, .fault = &fault});
  CheckResult result = damaged(fault);
  if (result.well_formed) result.notes = parts.missing();
  return result;
}

CheckResult check_1989(std::istream& in) {
  ItemReader reader(in, Year::y1989);
  Item item{};
  const std::uint8_t* bytes = nullptr;
  NewReturnSeen seen;
  while (reader.next(item, bytes)) {
    CheckResult wrong = record_damage(item, bytes, seen);
    if (!wrong.well_formed) return wrong;
  }
  // The loop also ends when reading fails. This must be asked before the summary test, or a read
  // error would be told as a file that is too short.
  if (reader.failed()) return verdict("the file cannot be read to its end");
  // Needed for a file with nothing after its header, or with nothing at all, where record_damage
  // never gets to its own summary test.
  if (!seen.summary) return verdict("the file ends before its summary record is whole");
  const int forms = static_cast<int>(seen.forms.size());
  // Form links go first, so a bad one is told even when a line with a bad link stands earlier in
  // the file.
  if (CheckResult wrong = form_link_damage(seen.forms); !wrong.well_formed) return wrong;
  if (CheckResult wrong = line_link_damage(seen.first_link, forms); !wrong.well_formed) {
    return wrong;
  }
  CheckResult result = verdict("");
  // Notes leave well_formed true: a return without a header or forms still passes.
  if (!seen.header) result.notes.emplace_back("it has no header record");
  if (forms == 0) result.notes.emplace_back("it has no forms");
  return result;
}

// Only counts and does not judge the records. stray_offset has meaning only when stray_bytes is
// above zero.
YearFit year_fit(std::istream& in, Year year) {
  YearFit fit;
  walk_file(in, year, [&](const Item& item, const std::uint8_t*) {
    if (item.type != Item::Type::stray) return;
    // Must run before the sum, since a total of zero marks the first stray item. Stray runs of 3
    // bytes at 200 and 5 bytes at 900 give 8 bytes and offset 200.
    if (fit.stray_bytes == 0) fit.stray_offset = item.offset;
    fit.stray_bytes += item.size;
  });
  return fit;
}

}  // namespace retfile
