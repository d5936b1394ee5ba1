#include "driver/written_paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace driver {
namespace {

// The paths as a batch may give them: mostly in order, a redo's again, one
// out of order, one twice; and one thrown away with a failed group.
TEST(WrittenPaths, HoldsEveryPathGivenInAnyOrderUntilItIsThrownAway) {
  const std::vector<std::string> given = {"B:\\A.R89",
                                          "B:\\C.R89",
                                          "B:\\E.R89",
                                          "B:\\B.R89",
                                          "B:\\C.R89",
                                          "A:\\Z.R89",
                                          "B:\\OUT\\LONGNAME.R89"};
  WrittenPaths written;
  for (const std::string& path : given) written.insert(path);
  for (const std::string& path : given) EXPECT_TRUE(written.contains(path)) << path;
  EXPECT_FALSE(written.contains("B:\\D.R89"));
  EXPECT_FALSE(written.contains("B:\\OUT"));

  written.erase("B:\\C.R89");
  written.erase("B:\\D.R89");
  EXPECT_FALSE(written.contains("B:\\C.R89"));
  for (const char* path : {"B:\\A.R89", "B:\\B.R89", "B:\\E.R89", "A:\\Z.R89"}) {
    EXPECT_TRUE(written.contains(path)) << path;
  }
  written.insert("B:\\C.R89");
  EXPECT_TRUE(written.contains("B:\\C.R89"));
}

}  // namespace
}  // namespace driver
