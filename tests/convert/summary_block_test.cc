#include "convert/summary_block.h"

#include <gtest/gtest.h>

namespace convert {
namespace {

TEST(SummaryBlock, HoldsSpacesInExactlyTheCharacterFieldsAndZeroElsewhere) {
  SummaryBlock block{};
  init_summary_block(block);
  const struct {
    std::size_t offset;
    std::size_t length;
  } spaces[] = {{44, 5},   {210, 2},   {220, 2},  {442, 50},
                {1092, 5}, {1640, 30}, {1730, 2}, {3160, 785}};
  std::array<bool, kSummaryBlockSize1989> is_space{};
  std::size_t expected_spaces = 0;
  for (const auto& range : spaces) {
    for (std::size_t i = 0; i < range.length; ++i) is_space[range.offset + i] = true;
    expected_spaces += range.length;
  }
  EXPECT_EQ(expected_spaces, 881u);
  for (std::size_t i = 0; i < block.size(); ++i) {
    EXPECT_EQ(block[i], is_space[i] ? 0x20 : 0x00) << "offset " << i;
  }
  EXPECT_EQ(block[3944], 0x20);
  EXPECT_EQ(block[3945], 0x00);
}

TEST(SummaryBlock, BuildingItAgainGivesTheSameBytes) {
  SummaryBlock first{};
  SummaryBlock second{};
  init_summary_block(first);
  init_summary_block(second);
  init_summary_block(second);
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace convert
