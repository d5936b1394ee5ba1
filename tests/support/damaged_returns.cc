/*
 * Builds a table of broken returns as text, from records of a wrong size to form links that run in
 * a circle or name no form. Each call makes the whole list anew, so a caller owns what it gets.
 * The text becomes bytes only when an entry's own method is called.
 */
#include "tests/support/damaged_returns.h"

namespace testing_support {
namespace {

std::string repeated(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

}  // namespace

std::vector<DamagedReturn> damaged_returns() {
  const std::string sound = "form form_type=1\n";
  // A stray's first two bytes are its length, low byte first: 020044 claims 2, cb0044 claims 203
  // and 2c01440000 claims 300. The record sizes count three bytes besides the body, so 43 body
  // bytes make 46 and 3 make 6.
  return {
      {"record length 2", sound + "stray 020044\n"},
      {"record length 203", sound + "stray cb0044\n"},
      {"record length 300 cut short", sound + "stray 2c01440000\n"},
      {"form record of 46 bytes", sound + "record kind=F body=" + repeated("00", 43) + "\n"},
      {"line record of 6 bytes", sound + "  record kind=D body=000005\n"},
      // 115 characters and the NUL.
      {"line record of 123 bytes",
       sound + "  line line_number=1 text=\"" + std::string(115, 'x') + "\"\n"},
      {"line before any form of 6 bytes", "record kind=D body=000005\n" + sound},
      {"type 6 line 5 left too short by its cut",
       "form form_type=6\n  line line_number=5 value_kind=1 value=" + repeated("78", 14) + "\n"},
      {"type 22 line 14 without an amount",
       "form form_type=22\n  line line_number=14 value_kind=5 value=010101\n"},
      {"type 26 line 82 under a form that is pruned",
       "form form_type=26 parent_line=255\n  line line_number=82 value_kind=1 value=78787878\n"},
      {"101 form records", repeated(sound, 101)},
      {"next_same_type -1", "form form_type=1 next_same_type=-1\n"},
      {"next_same_type beyond the last form", "form form_type=1 next_same_type=1\n"},
      {"first_child beyond the last form", "form form_type=1 first_child=3\n"},
      {"prev_sibling -2", "form form_type=1 prev_sibling=-2\n"},
      {"same-type chain in a circle",
       "form form_type=3 next_same_type=1\nform form_type=3 next_same_type=0\n"},
      {"sibling walk in a circle",
       "form form_type=1 prev_sibling=1 next_sibling=1\n"
       "form form_type=3 prev_sibling=0 next_sibling=0\n"},
      {"a form below itself", "form form_type=1 first_child=1\nform form_type=3 first_child=0\n"},
      {"next_sibling not named back", "form form_type=1 next_sibling=1\nform form_type=3\n"},
      {"prev_sibling not named back", "form form_type=1\nform form_type=3 prev_sibling=0\n"},
  };
}

// Tied to the first row by front(), so a new kind of damage goes after that row, not before it.
Bytes damaged_return() {
  return damaged_returns().front().bytes();
}

}  // namespace testing_support
