/*
 * Turns a Fault into what the outside sees of it: a fixed screen message with an exit code, a
 * condition name, or an English sentence. Each public function switches on the fault's kind or its
 * Damage and shares no state with the others. The sentences for damage come from one helper, which
 * fills in the numbers held in DamageFacts; describe_damage puts the record's place in front of
 * them, while damage_words gives them bare.
 */
#include "convert/outcome.h"

#include "convert/form_table.h"
#include "convert/line_map/year_pair.h"
#include "convert/record_format.h"

namespace convert {
namespace {

// A number as people write it: 2,431.
std::string grouped(std::int64_t value) {
  const bool negative = value < 0;
  std::string digits = std::to_string(negative ? -value : value);
  // Works from the right, so an insertion never shifts the positions still to come: 1234567
  // becomes 1234,567 with `at` at 7, then 1,234,567 with `at` at 4, and stops at 1. The sign is
  // kept out of `digits`, or -123 would become -,123.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return negative ? "-" + digits : digits;
}

std::string n(int value) {
  return std::to_string(value);
}

const char* link_name(FormLink link) {
  switch (link) {
    case FormLink::none:
      break;
    case FormLink::next_same_type:
      return "next_same_type";
    case FormLink::first_child:
      return "first_child";
    case FormLink::prev_sibling:
      return "prev_sibling";
    case FormLink::next_sibling:
      return "next_sibling";
  }
  return "";
}

// A return by its year: "the 1988 return".
std::string the_return(const TaxYear& year) {
  return "the " + std::to_string(year.year) + " return";
}

std::string form(int reference) {
  return "form " + n(reference);
}

// Expects a length already found outside low to high: whatever is not below `low` is worded as too
// long. Form records pass the same bound twice, as they have one permitted length.
std::string length_against(const char* what, int length, std::size_t low, std::size_t high) {
  const std::string head = std::string(what) + " of length " + n(length);
  if (length < static_cast<int>(low)) return head + ", shorter than " + std::to_string(low);
  return head + ", longer than " + std::to_string(high);
}

// Each damage reads its own few fields of `facts`, so whoever reports a damage must have set the
// ones its case uses.
std::string damage_text(Damage damage, const DamageFacts& facts) {
  const std::string line_of_form =
      "line " + n(facts.line_number) + " of a form of type " + n(facts.form_type);
  switch (damage) {
    case Damage::record_length:
      return length_against("a record", facts.length, kMinRecordLength, kMaxRecordLength);
    case Damage::short_form_record:
      return length_against("a form record", facts.length, kFormRecordLength, kFormRecordLength);
    case Damage::line_length:
      return length_against("a line record", facts.length, kLineHeadLength, kMaxLineRecordLength);
    // The length here is the record's before the cut, and the limit is what must remain after it.
    case Damage::cut_too_long:
      return line_of_form + " is a record of length " + n(facts.length) + "; the " + n(facts.cut) +
             " bytes its form type cuts would leave it shorter than " +
             std::to_string(kLineHeadLength);
    // The record length counts the bytes ahead of the value too, so they are taken off to give the
    // value bytes alone.
    case Damage::missing_amount:
      return line_of_form + " holds " + n(facts.length - static_cast<int>(kValueOffset)) +
             " value bytes, fewer than the " + std::to_string(kAmountSize) + " of its amount";
    // Here form_count is the number of the form record that went past the limit; in the next case
    // it is how many forms the file has.
    case Damage::too_many_forms:
      return "form record " + n(facts.form_count) + ", more than the " + n(kMaxForms) +
             " a return may hold";
    case Damage::link_names_no_form:
      return form(facts.form) + "'s " + link_name(facts.link) + " " + n(facts.link_value) +
             " names no form of the file (there " + (facts.form_count == 1 ? "is " : "are ") +
             n(facts.form_count) + ")";
    case Damage::link_not_named_back: {
      // Sibling links come in pairs, so the link expected back is the opposite one. With form 4,
      // link_value 7 and other 2, a next_sibling fault reads: form 4's next_sibling names form 7,
      // whose prev_sibling is 2, not 4.
      const FormLink back =
          facts.link == FormLink::next_sibling ? FormLink::prev_sibling : FormLink::next_sibling;
      return form(facts.form) + "'s " + link_name(facts.link) + " names " + form(facts.link_value) +
             ", whose " + link_name(back) + " is " + n(facts.other) + ", not " + n(facts.form);
    }
    case Damage::same_type_circle:
      return "the next_same_type chain from " + form(facts.form) +
             " never reaches a form that names itself: it comes back to " + form(facts.other);
    case Damage::sibling_circle:
      return std::string("the ") + link_name(facts.link) + " walk from " + form(facts.form) +
             " never reaches -1: it comes back to " + form(facts.other);
    case Damage::below_itself:
      // Both choices on the link must agree: "the chain" takes "comes", "the links" take "come".
      return form(facts.form) + " lies below itself: " +
             (facts.link == FormLink::first_child
                  ? "the chain of first_child links from "
                  : "the first_child and next_sibling links from ") +
             form(facts.form) + (facts.link == FormLink::first_child ? " comes" : " come") +
             " back to " + form(facts.form);
  }
  return "";
}

}  // namespace

// Damage and a read error differ in message but share an exit code. The flag is true just for the
// two faults of the new return.
FaultReport report_of(const Fault& fault) {
  switch (fault.kind) {
    case Fault::Kind::none:
      break;
    case Fault::Kind::cannot_open_input:
      return {kCannotOpenOldMessage, false, ExitCode::cannot_open_old};
    case Fault::Kind::cannot_create_output:
      return {kCannotOpenNewMessage, true, ExitCode::cannot_open_new};
    case Fault::Kind::damaged:
      return {kOldDamagedMessage, false, ExitCode::cannot_read_old};
    case Fault::Kind::read_error:
      return {kCannotReadOldMessage, false, ExitCode::cannot_read_old};
    case Fault::Kind::write_error:
      return {kCannotWriteNewMessage, true, ExitCode::cannot_write_new};
  }
  return {};
}

// The names match the enumerators' spelling and are string literals, so the pointer stays valid
// for the whole run.
const char* damage_condition(Damage damage) {
  switch (damage) {
    case Damage::record_length:
      return "record_length";
    case Damage::short_form_record:
      return "short_form_record";
    case Damage::line_length:
      return "line_length";
    case Damage::cut_too_long:
      return "cut_too_long";
    case Damage::missing_amount:
      return "missing_amount";
    case Damage::too_many_forms:
      return "too_many_forms";
    case Damage::link_names_no_form:
      return "link_names_no_form";
    case Damage::link_not_named_back:
      return "link_not_named_back";
    case Damage::same_type_circle:
      return "same_type_circle";
    case Damage::sibling_circle:
      return "sibling_circle";
    case Damage::below_itself:
      return "below_itself";
  }
  return "";
}

// Empty for a fault that is not damage, whose `damage` and `facts` are then not read.
std::string damage_words(const Fault& fault) {
  return fault.kind == Fault::Kind::damaged ? damage_text(fault.damage, fault.facts) : "";
}

std::string record_place(int record, std::int64_t offset) {
  return "record " + grouped(record) + " at byte " + grouped(offset) + ": ";
}

std::string describe_damage(const Fault& fault) {
  switch (fault.kind) {
    case Fault::Kind::none:
      break;
    case Fault::Kind::cannot_open_input:
      return the_return(kOldYear) + " cannot be opened";
    case Fault::Kind::cannot_create_output:
      return the_return(kNewYear) + " cannot be created";
    case Fault::Kind::read_error:
      return the_return(kOldYear) + " cannot be read whole, or it changed while it was read";
    case Fault::Kind::write_error:
      return the_return(kNewYear) + " cannot be written whole";
    case Fault::Kind::damaged: {
      // A negative record number means the damage belongs to no single record, so no place is
      // given; record 0 still gets one.
      const std::string where =
          fault.record < 0 ? std::string() : record_place(fault.record, fault.offset);
      return where + damage_text(fault.damage, fault.facts);
    }
  }
  return "";
}

}  // namespace convert
