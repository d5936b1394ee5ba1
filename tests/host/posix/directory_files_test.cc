/*
 * Resolves DOS paths through a drive map, then swaps two directories for symbolic links, to check
 * that the one resolved earlier is still reached and the other refused.
 */
#include "host/posix/directory_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace host {
namespace {

using testing_support::TempDir;

// The host's own directories: a directory swapped for a symbolic link is
// never passed through, and one already held is found where it really is.
TEST(HostDirectories, SwappedDirectoriesAreNeverPassedThrough) {
  TempDir root;
  root.make_dir("drive/Tax");
  root.make_dir("drive/Other");
  root.make_dir("outside");
  root.write("drive/Tax/mytax.r88", {1});
  ASSERT_EQ(::symlink("Tax/mytax.r88", (root / "drive/inside.r88").c_str()), 0);
  DriveMap drives(host_directory_files());
  ASSERT_TRUE(drives.map_drive('C', root / "drive"));
  // Tax is resolved before the swap and Other is not, so Other is first looked up when its name is
  // already a link.
  ASSERT_TRUE(drives.resolve("C:\\TAX"));
  ASSERT_TRUE(drives.resolve("C:\\INSIDE.R88"));
  for (const char* name : {"Tax", "Other"}) {
    const std::string path = root / ("drive/" + std::string(name));
    ASSERT_EQ(::rename(path.c_str(), (path + ".real").c_str()), 0);
    ASSERT_EQ(::symlink((root / "outside").c_str(), path.c_str()), 0);
  }
  const auto real_path = [](int dir) {
    char path[4096];
    // readlink adds no ending zero, so its return value gives the length; a failure's -1 becomes
    // 0, an empty path that fails the comparison.
    const ssize_t size =
        ::readlink(("/proc/self/fd/" + std::to_string(dir)).c_str(), path, sizeof path - 1);
    return std::string(path, static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
  };
  const std::optional<CreateTarget> held = drives.resolve_for_create("C:\\TAX\\NEW.R89");
  ASSERT_TRUE(held);
  EXPECT_EQ(real_path(held->dir), root / "drive/Tax.real");
  // The link's text still names Tax, which now leads to the empty outside directory, so only the
  // renamed directory can supply the file.
  const std::optional<DosEntry> linked = drives.resolve("C:\\INSIDE.R88");
  ASSERT_TRUE(linked);
  EXPECT_EQ(real_path(linked->dir), root / "drive/Tax.real");
  EXPECT_EQ(linked->name, "mytax.r88");
  EXPECT_FALSE(drives.resolve_for_create("C:\\OTHER\\NEW.R89"));
  EXPECT_EQ(root.list("outside"), std::vector<std::string>{});
}

}  // namespace
}  // namespace host
