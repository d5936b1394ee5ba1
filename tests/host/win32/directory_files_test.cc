#include "host/win32/directory_files.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace host {
namespace {

// Only what stands for another name is refused as a link: a folder of
// returns that a cloud drive keeps (its files reparse points until they are
// fetched) is shown and read as any other. Wine has no reparse points, so
// the rule is held here by the tags themselves.
TEST(ReparsePoints, OnlyThoseThatStandForAnotherNameAreTakenForLinks) {
  const DWORD point = FILE_ATTRIBUTE_REPARSE_POINT;
  const struct {
    const char* what;
    DWORD attributes;
    DWORD tag;
    bool refused;
  } cases[] = {
      {"a symbolic link", point, IO_REPARSE_TAG_SYMLINK, true},
      {"a junction", point | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_MOUNT_POINT, true},
      {"a cloud file not yet fetched", point | FILE_ATTRIBUTE_OFFLINE, IO_REPARSE_TAG_CLOUD, false},
      {"a cloud file of OneDrive", point, IO_REPARSE_TAG_CLOUD_3, false},
      {"a cloud folder", point | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_CLOUD_6, false},
      {"a deduplicated file", point, IO_REPARSE_TAG_DEDUP, false},
      {"a plain file", FILE_ATTRIBUTE_NORMAL, 0, false},
      {"a plain folder", FILE_ATTRIBUTE_DIRECTORY, 0, false},
      // The tag counts only on a reparse point.
      {"a plain file with a stray tag", FILE_ATTRIBUTE_ARCHIVE, IO_REPARSE_TAG_SYMLINK, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stands_for_another_name(c.attributes, c.tag), c.refused) << c.what;
  }
}

}  // namespace
}  // namespace host
