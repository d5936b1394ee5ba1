/*
 * Tells what converting a 1988 return does to its forms and lines, as text, as JSON or into a
 * page. explain_on runs the converter twice over the same input: first with a FaultCatcher, then,
 * if that run succeeds, with a Narrator that tells each record as the converter reports it.
 * Narrator keeps both form tables, the current form and a running record number between callbacks,
 * so it depends on their order: the loaded and pruned tables first, then a form before its lines.
 * The functions at the end differ in where the input lives and where the telling goes.
 */
#include "tools/retfile/explain.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <functional>
#include <sstream>

#include "convert/convert_return.h"
#include "convert/line_map/line_map.h"
#include "driver/batch_report.h"
#include "driver/json_writer.h"
#include "host/ascii.h"
#include "host/memory/memory_machine.h"
#include "tools/retfile/explain_page.h"

namespace retfile {
namespace {

using convert::AmountCarry;
using convert::Converter;
using convert::ConvertOptions;
using convert::describe_damage;
using convert::ExitCode;
using convert::Fault;
using convert::form_level;
using convert::FormDescriptor;
using convert::FormEntry;
using convert::FormTable;
using convert::kAmountCarries;
using convert::kAmountSize;
using convert::kLengthWordSize;
using convert::kLineNotCarried;
using convert::kLineNumberOffset;
using convert::kLinkOffset;
using convert::kMaxForms;
using convert::kNewSummaryBlockSize;
using convert::kParentLineNotCarried;
using convert::kSummaryHeadSize;
using convert::kValueKindOffset;
using convert::kValueOffset;
using convert::LineDecision;
using convert::LineFate;
using convert::PassObserver;
using convert::read_i32;
using convert::read_u16;
using convert::RecordBytes;

// Why a line has its fate: a word for scripts and the words for people.
struct Reason {
  const char* code;
  const char* words;
};

// The words serve dropped lines. For no_supporting_form, on_line puts the finer answer of
// why_unsupported in their place, and for a written line it builds its own verdict.
Reason reason_for(LineFate fate) {
  switch (fate) {
    case LineFate::written:
      return {"carried", "carried"};
    case LineFate::no_row:
      return {"no_row", "dropped: the line table does not list this line"};
    case LineFate::not_carried:
      return {"no_1989_line", "dropped: the line has no 1989 line"};
    case LineFate::level_above_option:
      return {"line_needs_option_2", "dropped: the line is carried only by option -2"};
    case LineFate::needs_option_2:
      return {"supporting_detail_needs_option_2",
              "dropped: a line of supporting detail, carried only by option -2"};
    case LineFate::no_supporting_form:
      return {"no_supporting_form", "dropped: it links to no supporting form that is carried"};
  }
  return {"", ""};
}

// A line's value as the return holds it: an amount, a text up to its NUL,
// or bytes shown as hex.
struct Value {
  enum class Kind { amount, text, bytes };
  Kind kind = Kind::bytes;
  std::int32_t amount = 0;
  // Holds the hex digits when the kind is bytes, so texts and bytes are compared and written the
  // same way.
  std::string text;

  // Only what the kind holds counts: a text keeps no amount.
  bool operator==(const Value& other) const {
    if (kind != other.kind) return false;
    return kind == Kind::amount ? amount == other.amount : text == other.text;
  }
};

// Value kinds from 5 up hold an amount in their first four bytes.
constexpr int kFirstAmountKind = 5;

// Fills `v` in place, so that telling line after line of a huge return
// allocates nothing new.
void value_of(RecordBytes line, Value& shown) {
  // The amount is left as it was, since operator==, show and put_value look at it only when the
  // kind is amount. The line must reach at least to kValueOffset, or the subspan below is out of
  // range.
  shown.text.clear();
  const RecordBytes value = line.subspan(kValueOffset);
  // The top bit of the kind byte is masked off, so 0x85 counts as kind 5 and holds an amount. A
  // value too short for an amount falls through and is shown as text or bytes.
  if ((line[kValueKindOffset] & 0x7F) >= kFirstAmountKind && value.size() >= kAmountSize) {
    shown.kind = Value::Kind::amount;
    shown.amount = read_i32(value.data());
    return;
  }
  std::size_t end = 0;
  while (end < value.size() && value[end] != 0) ++end;
  // Text needs at least one byte before the NUL, and all of them printable ASCII. Otherwise the
  // whole value goes out as hex, NULs included: 41 42 00 is the text AB, while 00 00 becomes 0000.
  if (end > 0 && std::all_of(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(end),
                             [](std::uint8_t byte) { return byte >= 0x20 && byte < 0x7F; })) {
    shown.kind = Value::Kind::text;
    shown.text.assign(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(end));
    return;
  }
  shown.kind = Value::Kind::bytes;
  static constexpr char kDigits[] = "0123456789abcdef";
  for (const std::uint8_t byte : value) {
    shown.text += kDigits[byte >> 4];
    shown.text += kDigits[byte & 0xF];
  }
}

const char* name_of(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::amount:
      return "amount";
    case Value::Kind::text:
      return "text";
    case Value::Kind::bytes:
      return "bytes";
  }
  return "";
}

void show(std::ostream& out, const Value& value) {
  if (value.kind == Value::Kind::amount) {
    out << value.amount;
    return;
  }
  if (value.kind == Value::Kind::bytes) {
    out << value.text;
    return;
  }
  // value_of lets only printable ASCII into a text, so the quote and the backslash are all that
  // need escaping.
  out << '"';
  for (const char letter : value.text) {
    if (letter == '"' || letter == '\\') out << '\\';
    out << letter;
  }
  out << '"';
}

std::string shown_text(const Value& value) {
  std::ostringstream out;
  show(out, value);
  return out.str();
}

// Text and hex both go out as strings. Callers take the key from the value's kind, and that key is
// what tells the two apart.
void put_value(driver::JsonWriter& json, std::string_view key, const Value& value) {
  if (value.kind == Value::Kind::amount) {
    json.field(key, value.amount);
  } else {
    json.field(key, value.text);
  }
}

// What becomes of a form or a line, as a word for scripts: a line that is
// written is carried as it was, changed (its link taken away), cut, merged
// (an earlier line's amount added in) or zeroed; one that is not is
// dropped, or dropped with its form.
enum class Fate { carried, changed, cut, merged, zeroed, dropped, dropped_with_form };

const char* name_of(Fate fate) {
  switch (fate) {
    case Fate::carried:
      return "carried";
    case Fate::changed:
      return "changed";
    case Fate::cut:
      return "cut";
    case Fate::merged:
      return "merged";
    case Fate::zeroed:
      return "zeroed";
    case Fate::dropped:
      return "dropped";
    case Fate::dropped_with_form:
      return "dropped_with_form";
  }
  return "";
}

// What is told of one record of the return.
struct FormTold {
  int record = 0;
  int form = 0;
  const FormEntry* loaded = nullptr;  // its 1989 parent lines, as pass 1 gave them
  std::optional<int> parent_form;
  std::optional<int> form_1989;
  // Points into the narrator's pruned table and is null for a dropped form, so it may be read only
  // when form_1989 is set.
  const FormDescriptor* as_1989 = nullptr;
  std::optional<int> parent_form_1989;
  Fate fate = Fate::carried;
  const char* reason = "";
  std::string verdict;
};

// The line whose amount a merged line took in.
struct MergedFrom {
  int record = 0;
  int line = 0;
  // Stays 0 while the line is merely remembered as a giver. on_line fills it in once a later line
  // takes the amount in.
  std::int32_t amount = 0;
};

struct LineTold {
  int record = 0;
  int line = 0;
  std::optional<int> line_1989;
  std::optional<int> form;  // none before the first form
  std::optional<int> form_1989;
  // Kept beside `fate`, because a written line may also end as changed, cut, merged or zeroed.
  bool carried = false;
  Fate fate = Fate::dropped;
  const char* reason = "";
  std::string verdict;
  int link = 0;
  std::optional<int> link_1989;
  int cut_bytes = 0;
  Value value;
  bool changed = false;  // the conversion changed the value
  // Has meaning only while `changed` is true; otherwise it may still hold the value of an earlier
  // line.
  Value value_1989;
  std::optional<MergedFrom> merged_from;
};

std::string kind_text(int kind) {
  std::string text = std::to_string(kind);
  // A printable kind gets its character as well: 65 becomes 65 ('A'), while 7 stays 7.
  if (kind >= 0x20 && kind < 0x7F) text += std::string(" ('") + static_cast<char>(kind) + "')";
  return text;
}

// A kind byte in JSON as dump gives it: its letter, or its number.
void put_kind(driver::JsonWriter& json, int kind) {
  json.key("kind");
  // Only letters are given as strings. A digit such as '1' goes out as the number 49.
  if ((kind >= 'A' && kind <= 'Z') || (kind >= 'a' && kind <= 'z')) {
    json.string(std::string(1, static_cast<char>(kind)));
  } else {
    json.number(kind);
  }
}

void put_optional(driver::JsonWriter& json, std::string_view key,
                  const std::optional<int>& number) {
  json.key(key);
  if (number) {
    json.number(*number);
  } else {
    json.null();
  }
}

// For each form of a table, the form whose list of children holds it, as
// pruning follows those lists; -1 for none.
std::array<int, kMaxForms> parents_in(const FormTable& table) {
  std::array<int, kMaxForms> parent_of{};
  parent_of.fill(-1);
  // Entry 0 with first child 2, whose next sibling is 5, gives form 0 as the parent of both 2 and
  // 5. A form found on two lists keeps the first parent. The limit on steps ends a sibling list
  // that loops back on itself, and the range test ends one that leads out of the table.
  for (int parent = 0; parent < table.count; ++parent) {
    int child = table.entries[parent].descriptor.first_child;
    for (int steps = 0; child >= 0 && child < table.count && steps < kMaxForms; ++steps) {
      if (parent_of[child] == -1) parent_of[child] = parent;
      child = table.entries[child].descriptor.next_sibling;
    }
  }
  return parent_of;
}

std::optional<int> parent_in(const std::array<int, kMaxForms>& parent_of, int form) {
  // Turns the -1 of parents_in into an empty value, which the JSON shows as null.
  if (parent_of[form] < 0) return std::nullopt;
  return parent_of[form];
}

// Whether a line of a form of this type leaves the amount that a later line
// of the form takes in: the line it comes from, or one that took it in.
bool gives_carried_amount(int form_type, int line) {
  return std::any_of(
      std::begin(kAmountCarries), std::end(kAmountCarries), [&](const AmountCarry& carry) {
        // into_line counts as a giver too, so when two such lines follow each other the second
        // names the first as its source and not the line the amount began with.
        return form_type == carry.form_type && (line == carry.from_line || line == carry.into_line);
      });
}

// Each callback numbers its record, and those for forms and lines count it before any filter
// decides whether it is shown; so option dropped_only hides carried records but leaves the totals
// whole. The page is tried first, then JSON, then text, which means that a page wins even when
// JSON is asked for. The stream, counts, options and page are borrowed and must outlive the
// narrator.
class Narrator final : public PassObserver {
 public:
  // With a `page` every record told goes there rather than into `out`.
  Narrator(std::ostream& out, Explanation& counts, const ExplainOptions& options, PageReturn* page)
      : out_(out), counts_(counts), options_(options), page_(page) {}

  // The head of the telling, before anything the run reports.
  void begin(const std::string& name) {
    if (page_) {
      page_->host_name = name;
      page_->option_level = options_.option_level;
      return;
    }
    if (!options_.json) {
      out_ << "Converting " << host::shown(name) << " with option -" << options_.option_level
           << ":\n";
      return;
    }
    // The object is left open on purpose: on_head adds to it, put_item fills its array, and end
    // closes it. Once begin has written JSON, the output is whole only after end.
    driver::JsonWriter json;
    json.begin_object()
        .format("retfile-explain", kExplainFormat)
        .field("file", name)
        .field("option", std::string("-") + options_.option_level);
    std::string text = json.text();
    out_ << text;
  }

  // The tail: the counts, or why retconvert refuses the return.
  void end(int result, const Fault& fault, const std::string& refusal) {
    if (page_) {
      page_->result = result;
      page_->refusal = refusal;
      page_->forms_carried = counts_.forms_kept;
      page_->forms_dropped = counts_.forms_dropped;
      page_->lines_carried = counts_.lines_kept;
      page_->lines_dropped = counts_.lines_dropped;
      return;
    }
    if (!options_.json) {
      if (refusal.empty()) {
        out_ << "Forms: " << counts_.forms_kept << " carried, " << counts_.forms_dropped
             << " dropped. Lines: " << counts_.lines_kept << " carried, " << counts_.lines_dropped
             << " dropped.\n";
      } else {
        out_ << refusal << "\n";
      }
      return;
    }
    // The array is open only if on_head ran. A return refused by the silent run goes straight from
    // begin to end and has no bracket to close.
    if (records_open_) out_ << "]";
    driver::JsonWriter json;
    // A second object is built just to get its fields written properly. Its opening brace is cut
    // off below and a comma put there instead, while its closing brace ends the object that begin
    // opened.
    json.begin_object().field("result", result).field("meaning", driver::meaning_of(fault));
    if (refusal.empty()) {
      json.field("forms_carried", counts_.forms_kept)
          .field("forms_dropped", counts_.forms_dropped)
          .field("lines_carried", counts_.lines_kept)
          .field("lines_dropped", counts_.lines_dropped);
    } else {
      json.field("refused", refusal);
      driver::put_damage(json, fault);
    }
    json.end_object();
    // The fields join those already written in the open object.
    out_ << "," << json.text().substr(1) << "\n";
  }

  void on_head(bool header_copied, bool summary_read) override {
    const char* header =
        header_copied ? "copied" : "not copied: the file does not begin with a header record";
    const char* summary = summary_read ? "replaced by the blank 1989 summary"
                                       : "none in the file; the blank 1989 summary is written";
    if (page_) {
      page_->header = header;
      page_->summary = summary;
      return;
    }
    if (options_.json) {
      driver::JsonWriter json;
      // As in end, the opening brace is dropped so that the fields join the open object. The key
      // "records" is left without a value here, and the bracket written by hand starts the array.
      json.begin_object().field("header", header).field("summary", summary).key("records");
      out_ << "," << json.text().substr(1) << "[";
      records_open_ = true;
      return;
    }
    // When the telling is narrowed to dropped records or to one form, the text leaves these two
    // lines out. The JSON and the page keep them.
    if (options_.dropped_only || options_.form) return;
    out_ << "header: " << header << "\nsummary: " << summary << "\n";
  }

  void on_forms_loaded(const FormTable& table) override {
    // A copy is kept because on_form sets the form as it was read beside its pruned entry, and
    // why_dropped looks up forms that the pruned table no longer carries.
    loaded_ = table;
    // Pruning takes a form away with the form above it along these lists.
    parent_of_ = parents_in(table);
  }

  void on_forms_pruned(const FormTable& table) override {
    pruned_ = table;
    // Indexed by the form's place in the 1989 table, unlike parent_of_, which goes by its number
    // in the 1988 file. The two must not be mixed up once a form has been dropped.
    parent_1989_of_ = parents_in(table);
  }

  // `entry` is the form's place in the pruned table, or empty when the form is dropped. This must
  // come after both tables are in and before the lines of the form, which read the state set here.
  void on_form(int form, std::optional<int> entry) override {
    // The number is taken whether or not the record is shown, so a record keeps the same number
    // under any filter.
    const int record = records_++;
    form_ = form;
    form_1989_ = entry;
    // Lets tell_line bring out the head of this form later, if one of its lines is shown and the
    // head was not.
    form_shown_ = false;
    // The amount a form of type 22 carries on begins anew with each form.
    carry_from_.reset();
    const FormEntry& loaded = loaded_.entries[form];
    FormTold told;
    told.record = record;
    told.form = form;
    told.loaded = &loaded;
    told.parent_form = parent_in(parent_of_, form);
    told.form_1989 = entry;
    if (entry) {
      if (counted(form)) ++counts_.forms_kept;
      const FormDescriptor& now = pruned_.entries[*entry].descriptor;
      form_type_1989_ = now.form_type;
      told.as_1989 = &now;
      told.parent_form_1989 = parent_in(parent_1989_of_, *entry);
      told.fate = Fate::carried;
      told.reason = "carried";
      told.verdict = "carried as form " + std::to_string(*entry);
      // The first change gives the reason, while the verdict gathers all of them. A form with a
      // new type and a new instance has the reason form_type_changed and a verdict such as
      // "carried as form 3, now type 7 ..., instance now 2".
      const auto change = [&](const char* reason, const std::string& words) {
        if (told.fate == Fate::carried) told.reason = reason;
        told.fate = Fate::changed;
        told.verdict += words;
      };
      if (now.form_type != loaded.as_read.form_type) {
        change("form_type_changed", ", now type " + std::to_string(now.form_type) +
                                        " (it supports 1989 line " +
                                        std::to_string(now.parent_line) + ")");
      }
      if (now.instance != loaded.as_read.instance) {
        change("instance_renumbered", ", instance now " + std::to_string(now.instance));
      }
      if (now.parent_instance != loaded.as_read.parent_instance) {
        change("parent_instance_renumbered",
               ", parent instance now " + std::to_string(now.parent_instance));
      }
    } else {
      if (counted(form)) ++counts_.forms_dropped;
      form_type_1989_ = -1;
      // Fills in fate, reason and verdict from the loaded table, as a dropped form has no entry in
      // the pruned one.
      why_dropped(told);
    }
    // Kept even when the form is not shown now, for tell_line may still need it. Its pointers lead
    // into loaded_ and pruned_, so they outlast this call.
    pending_form_ = told;
    if (shows_form(form, entry.has_value())) tell_form();
  }

  // `as_read` is the line before the conversion and `as_left` the line after it; the latter is
  // looked at only when the line is written.
  void on_line(const LineDecision& decision, RecordBytes as_read, RecordBytes as_left) override {
    LineTold& told = fresh_line();
    told.record = records_++;
    told.line = decision.old_line;
    // Tested apart from the fate, so a line dropped for want of a supporting form can still tell
    // which 1989 line it would have been.
    if (decision.new_line != kLineNotCarried) told.line_1989 = decision.new_line;
    told.carried = decision.fate == LineFate::written;
    value_of(as_read, told.value);
    // The low seven bits are the form number: 0x83 links to form 3. The result lies between 0 and
    // 127, which why_unsupported relies on when it uses it as an index.
    told.link = as_read[kLinkOffset] & 0x7F;
    const Reason reason = reason_for(decision.fate);
    told.reason = reason.code;
    if (told.carried) {
      if (counted(form_)) ++counts_.lines_kept;
      told.form_1989 = form_1989_;
      told.link_1989 = decision.link;
      told.cut_bytes = decision.cut_bytes;
      told.verdict = "carried";
      if (decision.link != 0)
        told.verdict.append(", linked to form ").append(std::to_string(decision.link));
      // The line had a link in the 1988 file and has none now. line_fate makes the same test to
      // call such a line changed.
      if (decision.link == 0 && told.link != 0) {
        told.verdict += ", its link now 0: no carried form supports it";
      }
      if (decision.amount_blanked) told.verdict += ", its amount carried as 0";
      value_of(as_left, told.value_1989);
      // Compares the values alone. A new line number or a cleared link does not count here.
      told.changed = !(told.value_1989 == told.value);
      // A line that takes in an amount before any line gave one adds 0.
      if (decision.amount_carried && carry_from_ && told.value_1989.kind == Value::Kind::amount) {
        told.merged_from = *carry_from_;
        // The amount taken in is what the conversion added: 350 after and 100 before give 250. The
        // subtraction is done unsigned so that extreme amounts wrap round, where a signed overflow
        // would be undefined.
        told.merged_from->amount =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(told.value_1989.amount) -
                                      static_cast<std::uint32_t>(told.value.amount));
      }
      // Comes after link and merged_from are set, because line_fate reads both.
      told.fate = line_fate(decision, told);
    } else {
      if (counted(form_)) ++counts_.lines_dropped;
      told.fate = Fate::dropped;
      if (decision.fate == LineFate::no_supporting_form) {
        why_unsupported(told.link, decision.new_line, told);
      } else {
        told.verdict = reason.words;
      }
    }
    if (told.merged_from) {
      told.verdict.append("; its amount takes in line ")
          .append(std::to_string(told.merged_from->line));
    }
    // Only a written line is cut.
    if (told.carried && decision.cut_bytes > 0)
      told.verdict.append("; ")
          .append(std::to_string(decision.cut_bytes))
          .append(" bytes cut from its end");
    tell_line(told);
    // The line whose amount the next line 17 of the form takes in.
    if (gives_carried_amount(form_type_1989_, decision.old_line)) {
      carry_from_ = MergedFrom{told.record, decision.old_line, 0};
    }
  }

  // Serves two cases, told apart by form_: lines below a dropped form, and lines before the first
  // form. No decision comes with the record, so line number and link are read from its bytes, and
  // no 1989 values are told.
  void on_line_without_form(RecordBytes record) override {
    if (counted(form_)) ++counts_.lines_dropped;
    LineTold& told = fresh_line();
    told.record = records_++;
    told.line = read_u16(record.data() + kLineNumberOffset);
    told.link = record[kLinkOffset] & 0x7F;
    value_of(record, told.value);
    if (form_) {
      const FormDescriptor& form = loaded_.entries[*form_].as_read;
      told.fate = Fate::dropped_with_form;
      told.reason = "form_dropped";
      told.verdict.assign("dropped with its form (form ")
          .append(std::to_string(*form_))
          .append(", type ")
          .append(std::to_string(form.form_type))
          .append(")");
    } else {
      told.fate = Fate::dropped;
      told.reason = "before_first_form";
      told.verdict = "not carried: it comes before the first form";
    }
    tell_line(told);
  }

  void on_other_record(RecordBytes record) override {
    // The number is used up before the filter returns, so that later records keep theirs. With a
    // single form asked for, the record is left out because it belongs to no form; it enters
    // neither the form nor the line counts.
    const int number = records_++;
    if (options_.form) return;
    // The kind byte stands right after the length word of the record.
    const int kind = record[kLengthWordSize];
    const std::string verdict = "not carried: a record of this kind is never carried";
    if (page_) {
      page_->others.push_back({number, kind, verdict});
      return;
    }
    if (options_.json) {
      driver::JsonWriter json;
      json.begin_object().field("record", number).field("record_kind", "record");
      put_kind(json, kind);
      json.field("fate", name_of(Fate::dropped))
          .field("reason", "record_kind_never_carried")
          .field("meaning", verdict)
          .end_object();
      put_item(json);
      return;
    }
    out_ << "record " << number << ", kind " << kind_text(kind) << ": " << verdict << "\n";
  }

 private:
  // What a written line came to, by what the conversion did to it.
  static Fate line_fate(const LineDecision& decision, const LineTold& told) {
    // Several of these can hold at once, and the first that does names the fate: a line both
    // merged and cut is told as merged. The verdict still speaks of the cut bytes.
    if (decision.amount_blanked) return Fate::zeroed;
    if (told.merged_from) return Fate::merged;
    if (decision.cut_bytes > 0) return Fate::cut;
    if (decision.link == 0 && told.link != 0) return Fate::changed;
    return Fate::carried;
  }

  // A written line comes in with the reason "carried", which would hide what was done to it, so
  // four fates bring their own. For the others the reason found earlier stands.
  static const char* reason_of(Fate fate, const char* dropped_reason) {
    switch (fate) {
      case Fate::zeroed:
        return "amount_blanked";
      case Fate::merged:
        return "amount_merged";
      case Fate::cut:
        return "cut_by_form_type";
      case Fate::changed:
        return "link_cleared";
      default:
        return dropped_reason;
    }
  }

  void why_dropped(FormTold& told) const {
    const int record = told.form;
    const FormDescriptor& form = loaded_.entries[record].as_read;
    // The type and the parent line are judged as pass 1 left them, but the words quote the parent
    // line as read, since by then the newer one holds only the mark for "not carried".
    const FormDescriptor& now = loaded_.entries[record].descriptor;
    const char level = form_level(now.form_type);
    const std::string type = std::to_string(now.form_type);
    const std::string head = "dropped with its lines: ";
    told.fate = Fate::dropped;
    // Must be tested first: '0' is not above the option level, so such a type would pass the next
    // test and be given a wrong reason.
    if (level == '0') {
      told.reason = "form_type_never_carried";
      told.verdict = head + "form type " + type + " is not carried by any option";
    } else if (level > options_.option_level) {
      told.reason = "form_type_needs_option_2";
      told.verdict = head + "form type " + type + " is carried only by option -2";
    } else if (now.parent_line == kParentLineNotCarried) {
      told.reason = "parent_line_not_carried";
      told.verdict =
          head + "the line it supports (" + std::to_string(form.parent_line) + ") is not carried";
    } else {
      // Nothing in the form itself forbids it, so it went with a form above it. parent_of_ knows
      // that form, or holds -1 when no list of children names this one.
      told.fate = Fate::dropped_with_form;
      told.reason = "parent_form_dropped";
      const int parent = parent_of_[record];
      told.verdict = parent < 0
                         ? head + "it hangs below a form that is dropped"
                         : head + "it hangs below form " + std::to_string(parent) + " (type " +
                               std::to_string(loaded_.entries[parent].as_read.form_type) +
                               "), which is dropped";
    }
  }

  // A line of supporting detail whose supporting form is gone: told apart
  // by what its link named in the 1988 file.
  void why_unsupported(int link, int line_1989, LineTold& told) const {
    std::string& out = told.verdict;
    if (link == 0) {
      told.reason = "names_no_supporting_form";
      out = "dropped: a line of supporting detail that names no supporting form";
    } else if (link < loaded_.count && pruned_.record_entry[link] < 0) {
      told.reason = "supporting_form_dropped";
      out.assign("dropped: its supporting form is not carried (form ")
          .append(std::to_string(link))
          .append(", type ")
          .append(std::to_string(loaded_.entries[link].as_read.form_type))
          .append(")");
    } else {
      told.reason = "no_form_supports_line";
      out.assign("dropped: no carried form supports 1989 line ")
          .append(std::to_string(line_1989))
          .append(" (its link names form ")
          .append(std::to_string(link))
          .append(")");
    }
  }

  // The one line record being told, cleared for the next; its strings keep
  // their room.
  LineTold& fresh_line() {
    // Both values keep their old content: the callers fill `value` at once, and `value_1989` is
    // read only when `changed` is set. The reference returned is to the one shared record, so what
    // it holds lasts until the next call.
    line_.record = 0;
    line_.line = 0;
    line_.line_1989.reset();
    line_.form = form_;
    line_.form_1989.reset();
    line_.carried = false;
    line_.fate = Fate::dropped;
    line_.reason = "";
    line_.verdict.clear();
    line_.link = 0;
    line_.link_1989.reset();
    line_.cut_bytes = 0;
    line_.changed = false;
    line_.merged_from.reset();
    return line_;
  }

  // With --form the counts are those of that form and its lines.
  bool counted(std::optional<int> form) const { return !options_.form || form == options_.form; }

  // A carried form hidden here can still be told later, through tell_line, when one of its dropped
  // lines is shown.
  bool shows_form(int record, bool carried) const {
    if (options_.form && *options_.form != record) return false;
    return !(options_.dropped_only && carried);
  }

  bool shows_line(const LineTold& told) const {
    if (options_.form && told.form != options_.form) return false;
    return !(options_.dropped_only && told.carried);
  }

  void tell_form() {
    // Set first, so that the head of a form is told once however many of its lines follow. on_form
    // must have filled pending_form_ before this, or `loaded` is null.
    form_shown_ = true;
    const FormTold& form = pending_form_;
    const FormDescriptor& read = form.loaded->as_read;
    if (page_) {
      PageForm& page_form = page_->forms.emplace_back();
      page_form.record = form.record;
      page_form.form = form.form;
      page_form.form_type = read.form_type;
      page_form.instance = read.instance;
      page_form.parent_form = form.parent_form;
      page_form.parent_line = read.parent_line;
      page_form.parent_line_1989 = form.loaded->descriptor.parent_line;
      page_form.fate = name_of(form.fate);
      page_form.reason = form.reason;
      page_form.meaning = form.verdict;
      page_form.form_1989 = form.form_1989;
      if (form.form_1989) {
        page_form.form_type_1989 = form.as_1989->form_type;
        page_form.instance_1989 = form.as_1989->instance;
        page_form.parent_form_1989 = form.parent_form_1989;
      }
      return;
    }
    if (options_.json) {
      driver::JsonWriter json;
      json.begin_object()
          .field("record", form.record)
          .field("record_kind", "form")
          .field("form", form.form)
          .field("form_type", read.form_type)
          .field("instance", read.instance);
      put_optional(json, "parent_form", form.parent_form);
      json.field("parent_type", read.parent_type)
          .field("parent_instance", read.parent_instance)
          .field("parent_line", read.parent_line)
          .field("parent_line2", read.parent_line2)
          .field("parent_line_1989", form.loaded->descriptor.parent_line)
          .field("parent_line2_1989", form.loaded->descriptor.parent_line2)
          .field("fate", name_of(form.fate))
          .field("reason", form.reason)
          .field("meaning", form.verdict);
      // The 1989 keys are left out altogether for a dropped form, while a missing parent is
      // written as null.
      if (form.form_1989) {
        json.field("form_1989", *form.form_1989)
            .field("form_type_1989", form.as_1989->form_type)
            .field("instance_1989", form.as_1989->instance);
        put_optional(json, "parent_form_1989", form.parent_form_1989);
        json.field("parent_instance_1989", form.as_1989->parent_instance);
      }
      json.end_object();
      put_item(json);
      return;
    }
    // The casts make sure that a byte-sized field prints as a number and not as a character.
    out_ << "form " << form.form << ": type " << int(read.form_type) << " instance "
         << int(read.instance) << ": " << form.verdict << "\n";
  }

  void tell_line(const LineTold& told) {
    if (!shows_line(told)) return;
    // A line shown alone comes after the form it belongs to.
    if (told.form && !form_shown_) tell_form();
    if (page_) {
      PageLine& page_line = page_->lines.emplace_back();
      page_line.record = told.record;
      page_line.form = told.form;
      page_line.form_1989 = told.form_1989;
      page_line.line = told.line;
      page_line.line_1989 = told.line_1989;
      page_line.link = told.link;
      page_line.link_1989 = told.link_1989;
      page_line.fate = name_of(told.fate);
      page_line.reason = reason_of(told.fate, told.reason);
      page_line.meaning = told.verdict;
      page_line.value = shown_text(told.value);
      if (told.changed) page_line.value_1989 = shown_text(told.value_1989);
      return;
    }
    if (options_.json) {
      // One writer serves all the lines, so it has to be cleared before each use.
      driver::JsonWriter& json = item_json_;
      json.clear();
      json.begin_object().field("record", told.record).field("record_kind", "line");
      if (told.form) json.field("form", *told.form);
      if (told.form_1989) json.field("form_1989", *told.form_1989);
      json.field("line_number", told.line);
      if (told.line_1989) json.field("line_number_1989", *told.line_1989);
      json.field("link", told.link);
      if (told.link_1989) json.field("link_1989", *told.link_1989);
      json.field("fate", name_of(told.fate))
          .field("reason", reason_of(told.fate, told.reason))
          .field("meaning", told.verdict);
      put_value(json, name_of(told.value.kind), told.value);
      if (told.changed) {
        // The key follows the new value's kind, for instance "amount_1989", so it can differ in
        // kind from the key of the old value.
        put_value(json, std::string(name_of(told.value_1989.kind)) + "_1989", told.value_1989);
      }
      json.field("cut_bytes", told.cut_bytes);
      if (told.merged_from) {
        json.key("merged_from")
            .begin_object()
            .field("record", told.merged_from->record)
            .field("line_number", told.merged_from->line)
            .field("amount", told.merged_from->amount)
            .end_object();
      }
      json.end_object();
      put_item(json);
      return;
    }
    out_ << (told.form ? "  " : "") << "line " << told.line;
    if (told.line_1989) out_ << " -> 1989 line " << *told.line_1989;
    out_ << ": " << told.verdict << "; " << name_of(told.value.kind) << " ";
    show(out_, told.value);
    if (told.merged_from) out_ << " + " << told.merged_from->amount;
    if (told.changed) {
      out_ << (told.merged_from ? " = " : " -> ");
      show(out_, told.value_1989);
    }
    out_ << "\n";
  }

  void put_item(const driver::JsonWriter& json) {
    // The comma goes before an item, not after it, so the first has none and the array never ends
    // in one.
    if (items_ > 0) out_ << ",";
    ++items_;
    out_ << json.text();
  }

  std::ostream& out_;
  Explanation& counts_;
  const ExplainOptions& options_;
  // Null when the telling goes to out_.
  PageReturn* page_;
  FormTable loaded_;
  FormTable pruned_;
  std::array<int, kMaxForms> parent_of_{};
  std::array<int, kMaxForms> parent_1989_of_{};
  int records_ = 0;
  // Stays empty until the first form, and then names the latest one whether or not it is carried.
  std::optional<int> form_;
  std::optional<int> form_1989_;
  int form_type_1989_ = -1;
  // The latest line of this form that gave an amount; on_form clears it, so no amount is traced
  // across forms.
  std::optional<MergedFrom> carry_from_;
  LineTold line_;
  driver::JsonWriter item_json_;
  FormTold pending_form_;
  bool form_shown_ = false;
  bool records_open_ = false;
  int items_ = 0;
};

// Catches the fault of a run that tells nothing else.
class FaultCatcher final : public PassObserver {
 public:
  void on_fault(const Fault& fault) override { fault_ = fault; }
  const Fault& fault() const { return fault_; }

 private:
  Fault fault_;
};

// An output stream that accepts all it is given and keeps nothing, for when the converted file
// itself is not wanted.
class Discard final : public host::OutputStream {
 public:
  // Gives the stream its buffer at once, so that there is room before write_more is first called.
  Discard() { empty(); }
  bool write_more(const std::uint8_t*, std::size_t) override { return empty(); }
  bool commit() override { return true; }
  void discard() override {}

 private:
  bool empty() {
    // Starting over at the head of the buffer drops what was there; returning true reports the
    // write as done.
    put_ = buffer_.data();
    limit_ = buffer_.data() + buffer_.size();
    return true;
  }
  std::array<std::uint8_t, 4096> buffer_;
};

// convert_on asks for the return under this fixed name, so files handed to explain_return must
// serve it as that path. The name told to the reader is passed separately.
constexpr const char* kInputPath = "C:\\RETURN.R88";
constexpr const char* kOutputPath = "C:\\RETURN.R89";

ExitCode convert_on(host::Files& files, host::Screen& screen, char option_level,
                    PassObserver* observer) {
  // Console and converter are made anew for each run, so the silent run leaves nothing in them for
  // the narrated one.
  console::Console console(screen);
  ConvertOptions options;
  options.quiet = true;
  options.option_level = option_level;
  Converter converter(files, console, options);
  return converter.convert({kInputPath, true}, {kOutputPath, true}, {.observer = observer});
}

// Why retconvert refuses a return, in a sentence.
std::string refusal_of(const Fault& fault, int result) {
  const std::string what =
      fault.kind == Fault::Kind::damaged ? "The return is damaged" : "The return cannot be read";
  return what + " (" + describe_damage(fault) + "): retconvert refuses it (exit code " +
         std::to_string(result) + ") and writes no 1989 return.";
}

// The narration goes out as the conversion runs; a silent run first makes
// sure that retconvert takes the return, for a refused one is told in one line.
void explain_on(host::Files& files, host::Screen& screen, const ExplainOptions& options,
                const std::string& name, const std::function<std::string()>& hint,
                std::ostream& out, Explanation& explanation, PageReturn* page) {
  Narrator narrator(out, explanation, options, page);
  const int converted = static_cast<int>(ExitCode::converted);
  FaultCatcher catcher;
  // On success the conversion runs again below, so `files` must let the input be read twice and
  // the output be written twice.
  explanation.result = static_cast<int>(convert_on(files, screen, options.option_level, &catcher));
  // Called for a refused return too, and before the second run, so that the head stands ahead of
  // whatever the callbacks write.
  narrator.begin(name);
  if (explanation.result == converted) {
    explanation.result =
        static_cast<int>(convert_on(files, screen, options.option_level, &narrator));
  }
  if (explanation.result != converted) {
    narrator.end(explanation.result, catcher.fault(),
                 refusal_of(catcher.fault(), explanation.result) + hint());
    return;
  }
  // The empty refusal is what makes end give the counts.
  narrator.end(explanation.result, Fault{}, "");
}

Bytes written_by(host::MemoryMachine& machine) {
  host::MemoryFile* out = machine.file(kOutputPath);
  // Moves the bytes out of the machine, so a second call would not find them again. Without an
  // output file the result is empty.
  return out == nullptr ? Bytes{} : std::move(out->bytes);
}

}  // namespace

std::unique_ptr<host::OutputStream> discarding_output() {
  return std::make_unique<Discard>();
}

ExitCode convert_in_memory(const Bytes& file, char option_level, Bytes& written,
                           PassObserver* observer) {
  host::MemoryMachine machine;
  machine.add_file(kInputPath, file);
  const ExitCode result = convert_on(machine, machine, option_level, observer);
  // Replaced on every call, failed or not; it comes back empty when the machine holds no output
  // file.
  written = written_by(machine);
  return result;
}

Explanation explain_conversion(const Bytes& file, const ExplainOptions& options) {
  Explanation explanation;
  std::ostringstream out;
  host::MemoryMachine machine;
  machine.add_file(kInputPath, file);
  // No page is given, so the telling lands in `out` as text or JSON, as the options say.
  explain_on(
      machine, machine, options, "RETURN.R88", [] { return std::string(); }, out, explanation,
      nullptr);
  explanation.text = out.str();
  // The output is that of the narrated run, the last to write to this machine.
  explanation.written = written_by(machine);
  return explanation;
}

Explanation explain_conversion(const Bytes& file, char option_level) {
  ExplainOptions options;
  options.option_level = option_level;
  return explain_conversion(file, options);
}

bool reads_as_1989(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  bool summary = false;
  bool only_records = true;
  const bool read = walk_file(in, Year::y1989, [&](const Item& item, const std::uint8_t*) {
    if (item.type == Item::Type::summary) {
      // The size of the summary is what marks the year. If a file had several, the last would
      // decide; with none the answer is false.
      summary = item.size == kSummaryHeadSize + kNewSummaryBlockSize;
    }
    // Headers, summaries, forms and lines are accepted; a record of another kind or stray bytes
    // rule the file out.
    if (item.type == Item::Type::record || item.type == Item::Type::stray) only_records = false;
  });
  return read && summary && only_records;
}

// The converted return stays in the machine and goes away with it; the caller gets the telling and
// the exit code.
int explain_bytes(const Bytes& file, const std::string& name, const ExplainOptions& options,
                  std::ostream& out, PageReturn* page) {
  host::MemoryMachine machine;
  machine.add_file(kInputPath, file);
  Explanation explanation;
  explain_on(
      machine, machine, options, name, [] { return std::string(); }, out, explanation, page);
  return explanation.result;
}

int explain_return(host::Files& files, const std::string& name, const ExplainOptions& options,
                   const std::function<std::string()>& hint, std::ostream& out, PageReturn* page) {
  // Where retconvert would show its progress, which explain does not show.
  host::MemoryMachine screen;
  Explanation explanation;
  // `hint` is called only if the return is refused, and its words are added straight after the
  // refusal, so it must bring its own leading space.
  explain_on(files, screen, options, name, hint, out, explanation, page);
  return explanation.result;
}

}  // namespace retfile
