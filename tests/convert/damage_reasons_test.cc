// Why the converter refuses a damaged 1988 return: the rule, the record and
// the values that broke it, one case for each way a return is damaged.
#include <gtest/gtest.h>

#include <string>

#include "convert/convert_return.h"
#include "tests/support/damaged_returns.h"
#include "tests/support/harness.h"
#include "tests/support/return_text_fixture.h"

namespace convert {
namespace {

// The converter's verdict on a 1988 return given as retfile text, with its
// reason; the screen shows only the converter's one message.
struct Verdict {
  ExitCode result;
  // The text describe_damage makes of the fault, compared word for word in the table below; empty
  // when the return converted.
  std::string reason;
  // Row 1 of the screen alone, without the path or any other row.
  std::string screen;
};

// Runs one whole conversion in memory and gathers its three outcomes: the exit code, the reason
// carried out through `fault`, and the message on the screen. The text overload below ends here
// too, so both kinds of input are judged alike.
Verdict verdict_on(const testing_support::Bytes& file) {
  // A new harness for each call, so no file or screen row left by one case can reach the next.
  testing_support::Harness h;
  h.host.add_file("C:\\MYTAX.R88", file);
  // The converter gets only a pointer to this, so it has to outlive the call to convert, and it
  // means something only once that call has returned.
  Fault fault;
  const ExitCode result =
      h.converter.convert({"C:\\MYTAX.R88", true}, {"C:\\MYTAX.R89", true}, {.fault = &fault});
  return {result, describe_damage(fault), h.host.row(1)};
}

// Takes the return as text, which can spell out broken records as well as sound ones, such as
// `stray 0200` for a bare length word of 2, low byte first.
Verdict verdict_on(const std::string& text) {
  return verdict_on(testing_support::return_of_text(text));
}

// `byte` is the two hex digits of one byte, so `count` counts bytes and not characters. A `record`
// has 3 bytes ahead of its body, so a body of 43 makes a record of 46; a line has 7 ahead of its
// value, so a value of 116 makes 123.
std::string hex_bytes(std::size_t count, const char* byte = "00") {
  std::string hex;
  for (std::size_t i = 0; i < count; ++i) hex += byte;
  return hex;
}

// The records start after a 41-byte header and a 2255-byte 1988 summary;
// each form record is 47 bytes.
constexpr const char* kStart = "header\nsummary\n";

TEST(DamageReasons, EachRuleSaysWhereAndWhichValuesBrokeIt) {
  std::string many_forms = kStart;
  // Each form names itself as the next of its type, which ends its chain at once. That leaves the
  // number of forms as the rule broken: 101 of them, one past the limit.
  for (int i = 0; i < 101; ++i)
    many_forms += "form form_type=1 next_same_type=" + std::to_string(i) + "\n";
  // Records count from 0, and their offsets follow from the sizes above: record 0 is at 41 + 2255
  // = 2296, record 1 at 2296 + 47 = 2343, and record 100 at 2296 + 100 * 47 = 6996. "Form record
  // 101" in that last case counts from 1.
  const struct {
    const char* rule;
    // Lengths are picked to fall just outside a limit where they can. The line holding "ACME TOOLS
    // CO" is 8 + 13 = 21 bytes, and a cut of 15 leaves 6, one fewer than the shortest line.
    std::string text;
    // The full wording, with the comma in the offsets, so a change to describe_damage's phrasing
    // has to be made here too.
    std::string reason;
  } cases[] = {
      {"record length below 3", std::string(kStart) + "form\nstray 0200",
       "record 1 at byte 2,343: a record of length 2, shorter than 3"},
      {"record length above 202, cut short", std::string(kStart) + "form\nstray cb0044",
       "record 1 at byte 2,343: a record of length 203, longer than 202"},
      {"form record shorter than 47",
       std::string(kStart) + "form\nrecord kind=F body=" + hex_bytes(43),
       "record 1 at byte 2,343: a form record of length 46, shorter than 47"},
      {"line record shorter than 7", std::string(kStart) + "form\nrecord kind=D body=000005",
       "record 1 at byte 2,343: a line record of length 6, shorter than 7"},
      {"line record longer than 122",
       std::string(kStart) + "form\nline line_number=1 value=" + hex_bytes(116, "41"),
       "record 1 at byte 2,343: a line record of length 123, longer than 122"},
      {"line left too short by its form type's cut",
       std::string(kStart) + "form form_type=6\nline line_number=5 text=\"ACME TOOLS CO\"",
       "record 1 at byte 2,343: line 5 of a form of type 6 is a record of length 21; the 15 "
       "bytes its form type cuts would leave it shorter than 7"},
      // At the shortest a line record can be, the cut and the missing
      // amount are still the reasons, not the line's length.
      {"line of no value bytes that its form type cuts",
       std::string(kStart) + "form form_type=6\nline line_number=0 value=",
       "record 1 at byte 2,343: line 0 of a form of type 6 is a record of length 7; the 15 "
       "bytes its form type cuts would leave it shorter than 7"},
      {"carried amount of no bytes",
       std::string(kStart) + "form form_type=22\nline line_number=17 value=",
       "record 1 at byte 2,343: line 17 of a form of type 22 holds 0 value bytes, fewer than the "
       "4 of its amount"},
      {"carried amount without four bytes",
       std::string(kStart) + "form form_type=22\nline line_number=14 value_kind=5 value=010203",
       "record 1 at byte 2,343: line 14 of a form of type 22 holds 3 value bytes, fewer than the "
       "4 of its amount"},
      {"more than 100 form records", many_forms,
       "record 100 at byte 6,996: form record 101, more than the 100 a return may hold"},
      {"next_same_type naming no form", std::string(kStart) + "form next_same_type=-1",
       "record 0 at byte 2,296: form 0's next_same_type -1 names no form of the file (there is "
       "1)"},
      {"a sibling link naming no form",
       std::string(kStart) + "form form_type=1\nform form_type=3 next_sibling=57",
       "record 1 at byte 2,343: form 1's next_sibling 57 names no form of the file (there are "
       "2)"},
      {"next_sibling not named back",
       std::string(kStart) + "form form_type=1 next_sibling=1\nform form_type=3",
       "record 0 at byte 2,296: form 0's next_sibling names form 1, whose prev_sibling is -1, not "
       "0"},
      {"prev_sibling not named back",
       std::string(kStart) + "form form_type=1\nform form_type=3 prev_sibling=0",
       "record 1 at byte 2,343: form 1's prev_sibling names form 0, whose next_sibling is -1, not "
       "1"},
      {"same-type chain in a circle",
       std::string(kStart) + "form form_type=3 next_same_type=1\nform form_type=3 next_same_type=0",
       "record 0 at byte 2,296: the next_same_type chain from form 0 never reaches a form that "
       "names itself: it comes back to form 0"},
      {"sibling walk in a circle",
       std::string(kStart) + "form form_type=1 prev_sibling=1 next_sibling=1\n"
                             "form form_type=3 prev_sibling=0 next_sibling=0",
       "record 0 at byte 2,296: the next_sibling walk from form 0 never reaches -1: it comes back "
       "to form 0"},
      {"a form below itself through its children",
       std::string(kStart) + "form form_type=1 first_child=1\nform form_type=3 first_child=0",
       "record 0 at byte 2,296: form 0 lies below itself: the chain of first_child links from "
       "form 0 comes back to form 0"},
      {"a form below itself through a sibling",
       std::string(kStart) + "form form_type=1 first_child=1\nform form_type=3 next_sibling=2\n"
                             "form form_type=8 prev_sibling=1 first_child=1",
       "record 1 at byte 2,343: form 1 lies below itself: the first_child and next_sibling links "
       "from form 1 come back to form 1"},
  };
  for (const auto& c : cases) {
    const Verdict v = verdict_on(c.text);
    EXPECT_EQ(v.result, ExitCode::cannot_read_old) << c.rule;
    EXPECT_EQ(v.reason, c.reason) << c.rule;
    // The screen line is the same for every rule; only the fault tells one kind of damage from
    // another.
    EXPECT_EQ(v.screen, " 1988 tax return is damaged:") << c.rule;
  }
}

// Covers the shared collection of damaged files, where only the form of the reason is checked: it
// has to begin by naming a record.
TEST(DamageReasons, EveryDamagedReturnIsToldAtItsRecord) {
  for (const auto& damaged : testing_support::damaged_returns()) {
    const Verdict v = verdict_on(damaged.bytes());
    EXPECT_EQ(v.result, ExitCode::cannot_read_old) << damaged.damage;
    // rfind with a start of 0 can match only at the very beginning, so it gives 0 for a reason
    // that opens with "record " and npos for one that merely contains it.
    EXPECT_EQ(v.reason.rfind("record ", 0), 0u) << damaged.damage << ": " << v.reason;
  }
}

// The counterpart to the damage cases: a successful conversion must leave a fault that describes
// as nothing.
TEST(DamageReasons, ASoundReturnHasNone) {
  const Verdict v = verdict_on(std::string(kStart) + "form\nline line_number=1 amount=5");
  EXPECT_EQ(v.result, ExitCode::converted);
  EXPECT_EQ(v.reason, "");
}

// These faults are built directly, with no conversion run, and their wording names no record or
// offset.
TEST(DamageReasons, OtherFaultsAreToldInWords) {
  EXPECT_EQ(describe_damage(Fault::of(Fault::Kind::cannot_open_input)),
            "the 1988 return cannot be opened");
  EXPECT_EQ(describe_damage(Fault::of(Fault::Kind::read_error)),
            "the 1988 return cannot be read whole, or it changed while it was read");
}

}  // namespace
}  // namespace convert
