// The blank summary block that every new return receives in place of the
// old summary: the same 3946 bytes of zero amounts and words and
// space-filled character fields for every file.
#pragma once

#include <array>
#include <cstdint>

#include "convert/record_format.h"

namespace convert {

using SummaryBlock = std::array<std::uint8_t, kNewSummaryBlockSize>;

void init_summary_block(SummaryBlock& block);

}  // namespace convert
