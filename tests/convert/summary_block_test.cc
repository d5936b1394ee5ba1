/*
 * Checks the blank summary block twice over, from two separate descriptions of its layout. The
 * first marks the ranges that hold spaces and demands zero in every other byte. The second walks
 * the fields in order, reading each as its own kind, and so also shows that the listed fields fill
 * the block without gap or overlap.
 */
#include "convert/summary_block.h"

#include <gtest/gtest.h>

namespace convert {
namespace {

TEST(SummaryBlock, HoldsSpacesInExactlyTheCharacterFieldsAndZeroElsewhere) {
  const SummaryBlock& block = kBlankSummary;
  const struct {
    std::size_t offset;
    std::size_t length;
  } spaces[] = {{44, 5},   {210, 2},   {220, 2},  {442, 50},
                {1092, 5}, {1640, 30}, {1730, 2}, {3160, 785}};
  std::array<bool, kNewSummaryBlockSize> is_space{};
  std::size_t expected_spaces = 0;
  for (const auto& range : spaces) {
    for (std::size_t i = 0; i < range.length; ++i) is_space[range.offset + i] = true;
    expected_spaces += range.length;
  }
  // Guards the list itself: 5 + 2 + 2 + 50 + 5 + 30 + 2 + 785 = 881.
  EXPECT_EQ(expected_spaces, 881u);
  for (std::size_t i = 0; i < block.size(); ++i) {
    EXPECT_EQ(block[i], is_space[i] ? 0x20 : 0x00) << "offset " << i;
  }
  // The last range ends at 3160 + 785 = 3945, so 3944 is its final space and 3945 is already
  // padding.
  EXPECT_EQ(block[3944], 0x20);
  EXPECT_EQ(block[3945], 0x00);
}

TEST(SummaryBlock, EachFieldOfTheLayoutHoldsItsBlank) {
  // The layout as the 1989 return lays it out: runs of fields of one kind,
  // read back as their kind and compared with its blank.
  enum class Kind { amount, character, word, area, pad };
  const struct {
    std::size_t offset;
    std::size_t count;
    Kind kind;
  } runs[] = {
      {0, 6, Kind::amount},        {24, 5, Kind::amount},     {44, 5, Kind::character},
      {49, 1, Kind::pad},          {50, 40, Kind::amount},    {210, 2, Kind::character},
      {212, 2, Kind::amount},      {220, 2, Kind::character}, {222, 6, Kind::amount},
      {246, 22, Kind::amount},     {334, 17, Kind::amount},   {402, 10, Kind::amount},
      {442, 50, Kind::character},  {492, 150, Kind::amount},  {1092, 5, Kind::character},
      {1097, 1, Kind::pad},        {1098, 20, Kind::amount},  {1178, 48, Kind::amount},
      {1370, 5, Kind::word},       {1380, 35, Kind::amount},  {1520, 30, Kind::amount},
      {1640, 30, Kind::character}, {1670, 30, Kind::word},    {1730, 2, Kind::character},
      {1732, 6, Kind::amount},     {1756, 351, Kind::amount}, {3160, 468, Kind::area},
      {3628, 117, Kind::area},     {3745, 200, Kind::area},   {3945, 1, Kind::pad},
  };
  const SummaryBlock& block = kBlankSummary;
  std::size_t at = 0;
  for (const auto& run : runs) {
    // Stops the test at the first mismatch, since later reads would fall on the wrong fields. Six
    // amounts from 0 take 24 bytes, so the second run must start at 24.
    ASSERT_EQ(run.offset, at) << "the runs leave no gap";
    for (std::size_t i = 0; i < run.count; ++i) {
      switch (run.kind) {
        case Kind::amount:
          EXPECT_EQ(read_i32(block.data() + at), 0) << "amount at " << at;
          at += 4;
          break;
        case Kind::word:
          EXPECT_EQ(read_u16(block.data() + at), 0) << "word at " << at;
          at += 2;
          break;
        case Kind::character:
        case Kind::area:
          EXPECT_EQ(block[at], ' ') << "character at " << at;
          at += 1;
          break;
        case Kind::pad:
          EXPECT_EQ(block[at], 0) << "pad byte at " << at;
          at += 1;
          break;
      }
    }
  }
  // Without this, a list that ended early would pass.
  EXPECT_EQ(at, block.size());
}

}  // namespace
}  // namespace convert
