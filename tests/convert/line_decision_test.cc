/*
 * Pins how one line of a 1988 return is decided: whether it is written, under which new number,
 * and what becomes of its link, its amount and the amount carried to later lines. Tables written
 * by hand fix the level rules, then whole decisions, then the lines that cut bytes or carry an
 * amount. The last test sets the short decision, made from a packed row, against the whole one. So
 * the tables vouch for decide_line, and decide_line in turn vouches for decide_plain_line.
 */
#include "convert/line_decision.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

namespace convert {
namespace {

// The option is looked at before the support: level 0 under option 1 gives needs_option_2 even
// when nothing supports the line, and no_supporting_form can come only under option 2. Levels 1
// and 2 ignore the support.
TEST(LevelFate, TheLevelRules) {
  const struct {
    char level;
    char option;
    bool supported;
    LineFate fate;
  } rows[] = {
      {'1', '1', false, LineFate::written},
      {'1', '2', false, LineFate::written},
      {'1', '1', true, LineFate::written},
      {'2', '1', false, LineFate::level_above_option},
      {'2', '1', true, LineFate::level_above_option},
      {'2', '2', false, LineFate::written},
      {'0', '1', true, LineFate::needs_option_2},
      {'0', '1', false, LineFate::needs_option_2},
      {'0', '2', false, LineFate::no_supporting_form},
      {'0', '2', true, LineFate::written},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(level_fate(r.level, r.option, r.supported), r.fate)
        << r.level << " under " << r.option << (r.supported ? " supported" : "");
  }
}

// A form of `type` whose 1989 line `supported_line` is supported by entry 3.
FormEntry form_of(int type, int supported_line = -1) {
  FormEntry entry;
  entry.descriptor.form_type = static_cast<std::uint8_t>(type);
  // The index is the line's new number, not its old one. Entry 3 differs from the link numbers 1
  // and 9 that the test rows give, so a link of 3 in a decision must have come from here and not
  // from the line.
  if (supported_line >= 0) entry.supporting[static_cast<std::size_t>(supported_line)] = 3;
  return entry;
}

TEST(DecideLine, EachLineByItsFormItsRowAndTheOption) {
  const struct {
    const char* name;
    int type;
    int supported_line;
    LineFacts line;
    char option;
    LineFate fate;
    // No row and not carried both give -1, so only the fate tells them apart. A line refused for
    // its level still keeps its new number.
    int new_line;
    int link;
    bool blanked;
  } rows[] = {
      {"a level-1 line of Form 1040", 1, -1, {61, 5, 0, 7}, '1', LineFate::written, 63, 0, false},
      {"a line beyond its form", 1, -1, {170, 5, 0, 7}, '2', LineFate::no_row, -1, 0, false},
      {"a line not carried", 1, -1, {94, 5, 0, 7}, '2', LineFate::not_carried, -1, 0, false},
      {"level 0 under option 1", 1, 74, {68, 5, 1, 7}, '1', LineFate::needs_option_2, 74, 3, false},
      {"level 0 with its support", 1, 74, {68, 5, 1, 7}, '2', LineFate::written, 74, 3, true},
      {"level 0, text value", 1, 74, {68, 4, 1, 7}, '2', LineFate::written, 74, 3, false},
      {"level 0 without a link",
       1,
       74,
       {68, 5, 0, 7},
       '2',
       LineFate::no_supporting_form,
       74,
       0,
       false},
      {"level 0, support gone",
       1,
       -1,
       {68, 5, 1, 7},
       '2',
       LineFate::no_supporting_form,
       74,
       0,
       false},
      {"a link with nothing behind it", 1, -1, {1, 5, 9, 7}, '2', LineFate::written, 1, 0, false},
      {"a form type without rows", 5, -1, {0, 5, 0, 7}, '2', LineFate::no_row, -1, 0, false},
  };
  for (const auto& r : rows) {
    const LineDecision d = decide_line(form_of(r.type, r.supported_line), r.line, r.option, 0);
    EXPECT_EQ(d.fate, r.fate) << r.name;
    EXPECT_EQ(d.old_line, r.line.old_line) << r.name;
    EXPECT_EQ(d.new_line, r.new_line) << r.name;
    EXPECT_EQ(d.link, r.link) << r.name;
    EXPECT_EQ(d.amount_blanked, r.blanked) << r.name;
    EXPECT_EQ(d.cut_bytes, 0) << r.name;
    EXPECT_EQ(d.carry_amount, 0) << r.name;
  }
}

TEST(DecideLine, TheLinesWithRulesOfTheirOwn) {
  const struct {
    int type;
    int old_line;
    std::int32_t amount;
    std::int32_t carry_in;
    int cut;
    std::int32_t carry_out;
    bool carried;
  } rows[] = {
      {22, 0, 5, 40, 5, 40, false},
      {6, 0, 5, 0, 15, 0, false},
      {6, 5, 5, 0, 15, 0, false},
      {6, 10, 5, 0, 15, 0, false},
      {6, 1, 5, 0, 0, 0, false},
      {26, 78, 5, 0, 5, 0, false},
      {26, 82, 5, 0, 5, 0, false},
      {26, 86, 5, 0, 5, 0, false},
      {26, 87, 5, 0, 0, 0, false},
      {22, 14, 100, 40, 0, 100, false},
      {22, 17, 50, 100, 0, 150, true},
      {22, 17, 1, INT32_MAX, 0, INT32_MIN, true},  // amounts wrap as 32-bit words
      {21, 14, 100, 40, 0, 40, false},
  };
  for (const auto& r : rows) {
    const LineDecision d =
        decide_line(form_of(r.type), LineFacts{r.old_line, 5, 0, r.amount}, '2', r.carry_in);
    EXPECT_EQ(d.cut_bytes, r.cut) << r.type << "/" << r.old_line;
    EXPECT_EQ(d.carry_amount, r.carry_out) << r.type << "/" << r.old_line;
    EXPECT_EQ(d.amount_carried, r.carried) << r.type << "/" << r.old_line;
  }
}

// Pass 2 decides a line without a rule of its own from its packed row:
// for every such line of every form type, under both options, with and
// without a link and a supporting form, and for text and amount values,
// that gives what the whole decision gives. A line with a cut or a carried
// amount left unmarked in the packed rows fails here.
TEST(DecidePlainLine, GivesWhatTheWholeDecisionGivesForEveryLineWithoutARule) {
  int compared = 0;
  for (int type = 0; type < kFormTypes; ++type) {
    const std::span<const PackedRow> rows = packed_rows(type);
    for (std::size_t old_line = 0; old_line < rows.size(); ++old_line) {
      if (rows[old_line].has_rule) continue;
      const int new_line = rows[old_line].new_line;
      for (const int supported : {-1, new_line}) {
        // A new line outside 0 to 255 cannot index the supporting entries; such a row just runs
        // twice without support.
        const FormEntry form = form_of(type, supported >= 0 && supported < 256 ? supported : -1);
        for (const char option : {'1', '2'}) {
          for (const int link : {0, 9}) {
            for (const int value_kind : {4, 5}) {
              // The amount 77 and the carry 40 differ and are not zero, so a line that wrongly
              // replaced or added to the carry would show 77 or 117.
              const LineFacts line{static_cast<int>(old_line), value_kind, link, 77};
              const LineDecision whole = decide_line(form, line, option, 40);
              const LineDecision plain = decide_plain_line(form, rows[old_line], line, option, 40);
              const std::string name = std::to_string(type) + "/" + std::to_string(old_line);
              EXPECT_EQ(plain.fate, whole.fate) << name;
              EXPECT_EQ(plain.old_line, whole.old_line) << name;
              EXPECT_EQ(plain.new_line, whole.new_line) << name;
              EXPECT_EQ(plain.link, whole.link) << name;
              EXPECT_EQ(plain.cut_bytes, whole.cut_bytes) << name;
              EXPECT_EQ(plain.amount_blanked, whole.amount_blanked) << name;
              EXPECT_EQ(plain.amount_carried, whole.amount_carried) << name;
              EXPECT_EQ(plain.carry_amount, whole.carry_amount) << name;
              // Each row adds 2 x 2 x 2 x 2 = 16, so the closing check asks for more than 500 rows
              // and fails if the loops skip too much.
              ++compared;
            }
          }
        }
      }
    }
  }
  // Every listed line of the table but the few with rules of their own.
  EXPECT_GT(compared, 16 * 500);
}

}  // namespace
}  // namespace convert
