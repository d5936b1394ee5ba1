// The blank summary block that every new return receives in place of the
// old summary: the same 3946 bytes of zero amounts and words and
// space-filled character fields for every file, built at compile time from
// the block's layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "convert/record_format.h"

namespace convert {

using SummaryBlock = std::array<std::uint8_t, kNewSummaryBlockSize>;

namespace summary_block_detail {

enum class Field { amount, character, word, character_area, pad };

struct FieldRun {
  std::size_t offset;
  std::size_t bytes;
  Field field;
};

// The new summary block field by field, as its layout lists it. Only the
// character fields and areas are blanked with spaces; amounts and words are
// blank at 0 and pad bytes are never set, so they stay 0.
inline constexpr FieldRun kLayout[] = {
    {0, 24, Field::amount},        // 6 amounts
    {24, 20, Field::amount},       // 5 amounts
    {44, 5, Field::character},     // 5 character fields
    {49, 1, Field::pad},           //
    {50, 160, Field::amount},      // 8 arrays of 5 amounts
    {210, 2, Field::character},    // 2 character fields
    {212, 8, Field::amount},       // 2 amounts
    {220, 2, Field::character},    // 2 character fields
    {222, 24, Field::amount},      // 3 arrays of 2 amounts
    {246, 88, Field::amount},      // 22 amounts
    {334, 68, Field::amount},      // 17 amounts
    {402, 40, Field::amount},      // 2 arrays of 5 amounts
    {442, 50, Field::character},   // 2 arrays of 25 character fields
    {492, 600, Field::amount},     // 6 arrays of 25 amounts
    {1092, 5, Field::character},   // 5 character fields
    {1097, 1, Field::pad},         //
    {1098, 80, Field::amount},     // 4 arrays of 5 amounts
    {1178, 192, Field::amount},    // 8 arrays of 6 amounts
    {1370, 10, Field::word},       // 5 words
    {1380, 140, Field::amount},    // 7 arrays of 5 amounts
    {1520, 120, Field::amount},    // 30 amounts
    {1640, 30, Field::character},  // 30 character fields
    {1670, 60, Field::word},       // 30 words
    {1730, 2, Field::character},   // 2 character fields
    {1732, 24, Field::amount},     // 3 arrays of 2 amounts
    {1756, 1404, Field::amount},   // 9 arrays of 39 amounts
    {3160, 468, Field::character_area},
    {3628, 117, Field::character_area},
    {3745, 200, Field::character_area},
    {3945, 1, Field::pad},
};

constexpr bool layout_covers_block() {
  std::size_t next = 0;
  for (const FieldRun& run : kLayout) {
    if (run.offset != next) return false;
    next += run.bytes;
  }
  return next == kNewSummaryBlockSize;
}
static_assert(layout_covers_block(), "the summary layout must cover the block without gaps");

}  // namespace summary_block_detail

constexpr SummaryBlock blank_summary_block() {
  using summary_block_detail::Field;
  SummaryBlock block{};
  for (const summary_block_detail::FieldRun& run : summary_block_detail::kLayout) {
    for (std::size_t at = run.offset; at < run.offset + run.bytes; ++at) {
      switch (run.field) {
        case Field::amount:
        case Field::word:
          block[at] = 0;
          break;
        case Field::pad:
          break;
        case Field::character:
        case Field::character_area:
          block[at] = ' ';
          break;
      }
    }
  }
  return block;
}

inline constexpr SummaryBlock kBlankSummary = blank_summary_block();

}  // namespace convert
