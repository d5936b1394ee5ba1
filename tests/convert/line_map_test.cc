#include "convert/line_map/line_map.h"

#include <gtest/gtest.h>

#include <vector>

namespace convert {
namespace {

// What the forms' lists say of an old line, read straight from the runs
// of its form type's group: its new line and its level; nothing when no
// group lists it.
struct Listed {
  int new_line;
  char level;
  bool operator==(const Listed&) const = default;
};
std::optional<Listed> walk_runs(int form_type, int old_line) {
  for (const line_map::FormTypeLines& group : line_map::kGroups) {
    if (group.form_type != form_type) continue;
    for (const line_map::LineRun& run : group.runs) {
      if (old_line < run.first_old || old_line > run.last_old) continue;
      char level = group.other_level;
      for (const line_map::LevelRun& levels : group.levels) {
        if (old_line >= levels.first && old_line <= levels.last) level = levels.level;
      }
      const int new_line = run.first_new == line_map::kNone
                               ? kLineNotCarried
                               : run.first_new + old_line - run.first_old;
      return Listed{new_line, level};
    }
  }
  return std::nullopt;
}

std::optional<Listed> looked_up(int form_type, int old_line) {
  const std::optional<int> row = find_line_row(form_type, old_line);
  if (!row) return std::nullopt;
  return Listed{line_map_row(*row).new_line, line_map_row(*row).level};
}

TEST(LineMap, LookupExamples) {
  const struct {
    int form_type;
    int old_line;
    int new_line;
    char level;
  } cases[] = {
      {1, 0, 0, '1'},    {1, 20, 22, '0'},  {1, 114, 122, '2'}, {13, 104, 241, '2'},
      {26, 5, -1, '0'},  {17, 98, 98, '0'}, {1, 67, 70, '0'},   {1, 80, 86, '0'},
      {3, 22, 3, '0'},   {3, 44, 23, '0'},  {6, 0, 1, '2'},     {22, 17, 17, '2'},
      {22, 14, -1, '0'}, {18, 18, 21, '2'}, {21, 0, 0, '2'},
  };
  for (const auto& c : cases) {
    const std::optional<int> row = find_line_row(c.form_type, c.old_line);
    ASSERT_TRUE(row) << c.form_type << "/" << c.old_line;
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

// For any table: the quick lookup finds what the forms' lists say, for
// every form type and line and beyond them.
TEST(LineMap, TheLookupAgreesWithAWalkOfTheRunsEverywhere) {
  for (int type = -1; type <= kFormTypes + 4; ++type) {
    for (int line = -2; line <= 300; ++line) {
      ASSERT_EQ(looked_up(type, line), walk_runs(type, line)) << type << "/" << line;
    }
  }
}

// For any table: each row is the one the lookup of its own form type and
// line finds, and the end row comes last.
TEST(LineMap, EveryRowIsReachedByTheLookupOfItsLine) {
  const auto& rows = line_map_rows();
  for (std::size_t r = 0; r < kLineMapRows; ++r) {
    ASSERT_EQ(find_line_row(rows[r].form_type, rows[r].old_line), static_cast<int>(r)) << r;
  }
  ASSERT_EQ(rows.size(), kLineMapRows + 1);
  EXPECT_EQ(rows.back().form_type, kEndRowFormType);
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
