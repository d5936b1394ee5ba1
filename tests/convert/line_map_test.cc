#include "convert/line_map/line_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace convert {
namespace {

// The lookup as the table is walked row by row from the form type's first
// row; the quick lookup must agree with it everywhere.
std::optional<int> walk_for_row(int form_type, int old_line) {
  if (form_type < 0 || form_type >= kFormTypes) return std::nullopt;
  for (int row = form_type_entries()[form_type].first_row;; ++row) {
    const LineMapRow& r = line_map_rows()[row];
    if (r.form_type >= kEndRowFormType || r.form_type != form_type) return std::nullopt;
    if (r.old_line == old_line) return row;
  }
}

TEST(LineMap, LookupExamples) {
  const struct {
    int form_type;
    int old_line;
    int row;
    int new_line;
    char level;
  } cases[] = {
      {1, 0, 0, 0, '1'},        {1, 20, 20, 22, '0'},   {1, 114, 114, 122, '2'},
      {13, 104, 750, 241, '2'}, {26, 5, 425, -1, '0'},  {17, 98, 996, 98, '0'},
      {1, 67, 67, 70, '0'},     {1, 80, 80, 86, '0'},   {3, 22, 224, 3, '0'},
      {3, 44, 246, 23, '0'},    {6, 0, 319, 1, '2'},    {22, 17, 896, 17, '2'},
      {22, 14, 893, -1, '0'},   {18, 18, 769, 21, '2'}, {21, 0, 860, 0, '2'},
  };
  for (const auto& c : cases) {
    const std::optional<int> row = find_line_row(c.form_type, c.old_line);
    ASSERT_EQ(row, c.row) << c.form_type << "/" << c.old_line;
    EXPECT_EQ(line_map_row(*row).new_line, c.new_line) << c.form_type << "/" << c.old_line;
    if (c.new_line != -1) {
      EXPECT_EQ(line_map_row(*row).level, c.level) << c.form_type << "/" << c.old_line;
    }
  }
}

TEST(LineMap, Misses) {
  const struct {
    int form_type;
    int old_line;
  } cases[] = {{17, 99}, {2, 32}, {5, 0},  {0, 0},   {1, 256},
               {1, 170}, {36, 0}, {99, 0}, {255, 0}, {1, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(find_line_row(c.form_type, c.old_line), std::nullopt)
        << c.form_type << "/" << c.old_line;
  }
}

TEST(LineMap, QuickLookupAgreesWithTheWalkEverywhere) {
  for (int t = -1; t <= 40; ++t) {
    for (int line = -2; line <= 300; ++line) {
      ASSERT_EQ(find_line_row(t, line), walk_for_row(t, line)) << t << "/" << line;
    }
  }
}

TEST(LineMap, GroupsStandInOrderWithTheirFirstAndLastRows) {
  const struct {
    int form_type;
    int first;
    int last;
  } groups[] = {{1, 0, 169},    {2, 170, 201},  {3, 202, 254},  {4, 255, 318},  {6, 319, 419},
                {26, 420, 542}, {7, 543, 623},  {8, 624, 645},  {13, 646, 750}, {18, 751, 769},
                {19, 770, 859}, {21, 860, 878}, {22, 879, 897}, {17, 898, 996}};
  const auto& rows = line_map_rows();
  int expected_next = 0;
  for (const auto& g : groups) {
    EXPECT_EQ(g.first, expected_next);
    EXPECT_EQ(form_type_entries()[g.form_type].first_row, g.first);
    for (int r = g.first; r <= g.last; ++r) {
      ASSERT_EQ(rows[r].form_type, g.form_type) << "row " << r;
      ASSERT_EQ(rows[r].old_line, r - g.first) << "row " << r;
    }
    expected_next = g.last + 1;
  }
  EXPECT_EQ(expected_next, 997);
  EXPECT_EQ(rows.size(), 998u);
  EXPECT_EQ(rows[997].form_type, 99);
  EXPECT_EQ(rows[997].old_line, 0);
  EXPECT_EQ(rows[997].new_line, 0);
  EXPECT_EQ(rows[997].level, '2');
  EXPECT_EQ(form_type_entries()[5].first_row, 0);
}

TEST(LineMap, RowsKeepTheTablesInvariants) {
  for (std::size_t r = 0; r < kLineMapRows; ++r) {
    const LineMapRow& row = line_map_rows()[r];
    EXPECT_TRUE(row.new_line == -1 || (row.new_line >= 0 && row.new_line <= 241)) << r;
    EXPECT_TRUE(row.level == '0' || row.level == '1' || row.level == '2') << r;
    // Only form types that some option carries have rows.
    EXPECT_NE(form_level(row.form_type), '0') << r;
  }
}

TEST(LineMap, FormLevels) {
  std::string levels;
  for (int t = 0; t < kFormTypes; ++t) levels.push_back(form_level(t));
  EXPECT_EQ(levels, "012220222000020002220220002000000000");
  EXPECT_EQ(form_level(36), '0');
  EXPECT_EQ(form_level(255), '0');
}

TEST(LineMap, LevelCountsPerGroup) {
  // Counted by hand from the forms' lists, lines not carried included: a
  // slip in a level exception shows up here.
  const struct {
    std::uint8_t form_type;
    int ones;
    int twos;
  } groups[] = {{1, 58, 1},  {2, 0, 0},  {3, 0, 21},  {4, 0, 13},  {6, 0, 17},
                {26, 0, 14}, {7, 0, 10}, {8, 0, 9},   {13, 0, 78}, {18, 0, 7},
                {19, 0, 90}, {21, 0, 5}, {22, 0, 14}, {17, 0, 48}};
  for (const auto& g : groups) {
    int ones = 0;
    int twos = 0;
    for (std::size_t r = 0; r < kLineMapRows; ++r) {
      const LineMapRow& row = line_map_rows()[r];
      if (row.form_type != g.form_type) continue;
      ones += row.level == '1';
      twos += row.level == '2';
    }
    EXPECT_EQ(ones, g.ones) << int(g.form_type);
    EXPECT_EQ(twos, g.twos) << int(g.form_type);
  }
}

TEST(LineMap, CarriedLineCountsPerGroup) {
  // How many 1988 lines of each group come across, counted from the lists.
  const struct {
    std::uint8_t form_type;
    int carried;
  } groups[] = {{1, 168}, {2, 30},  {3, 47},  {4, 57},  {6, 101}, {26, 50}, {7, 73},
                {8, 22},  {13, 81}, {18, 14}, {19, 90}, {21, 9},  {22, 14}, {17, 99}};
  for (const auto& g : groups) {
    int carried = 0;
    for (std::size_t r = 0; r < kLineMapRows; ++r) {
      const LineMapRow& row = line_map_rows()[r];
      carried += row.form_type == g.form_type && row.new_line != -1;
    }
    EXPECT_EQ(carried, g.carried) << int(g.form_type);
  }
}

}  // namespace
}  // namespace convert
