/*
 * Writes the numbered returns through a TempDir, making the folders first because writing a file
 * creates none.
 */
#include "tests/support/small_batch.h"

#include <cstdio>

#include "tests/support/return_text_fixture.h"

namespace testing_support {

void write_small_batch(const TempDir& dir, int count) {
  dir.make_dir("in");
  dir.make_dir("out");
  for (int i = 0; i < count; ++i) {
    char name[32];
    // Four padded digits keep sorted names in number order up to R9999.
    std::snprintf(name, sizeof name, "in/R%04d.R88", i);
    dir.write(name, small_return(i));
  }
}

}  // namespace testing_support
