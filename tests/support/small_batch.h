// A batch of small sound returns on a real disk, for the tests that need
// many files rather than any one of them.
#pragma once

#include "tests/support/temp_dir.h"

namespace testing_support {

// DIR/in holds R0000.R88 and on, each a small return whose amount is its own
// number; DIR/out is made empty.
void write_small_batch(const TempDir& dir, int count);

}  // namespace testing_support
