/*
 * Tests how replace_file puts new bytes at a path by way of a temporary file beside it, whose name
 * is the path plus a suffix that the caller may supply. The tests set up a fresh directory with
 * links, files or folders in the way, call the function once or twice, and read the directory back
 * to see what was written, kept or left over. Those that cannot do without symbolic links are
 * skipped where none can be made.
 */
#include "tools/retfile/replace_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace retfile {
namespace {

using testing_support::TempDir;

const std::vector<unsigned char> kBuilt = {'N', 'E', 'W'};
const std::vector<unsigned char> kSecret = {'K', 'E', 'E', 'P'};

// Gives the suffixes of `names` in turn, then fresh ones.
std::function<std::string()> suffixes(std::vector<std::string> names) {
  // The count lives inside the closure, which is why the lambda is mutable; a copy of the returned
  // function counts on by itself.
  return [names, next = std::size_t{0}]() mutable {
    return next < names.size() ? names[next++] : random_suffix();
  };
}

// A symbolic link from `at` to `target`, where the system lets a test make
// one: wine does not.
bool link_made(const std::filesystem::path& target, const std::filesystem::path& at) {
  std::error_code error;
  std::filesystem::create_symlink(target, at, error);
  return !error;
}

constexpr const char* kNoLinks = "this system makes no symbolic links";

TEST(ReplaceFile, NeverFollowsALinkPlantedAtANameItMightUse) {
  TempDir dir;
  dir.make_dir("out");
  dir.write("secret", kSecret);
  const std::vector<std::string> planted = {".tmp", ".retfile-a", ".retfile-b"};
  for (const std::string& suffix : planted) {
    if (!link_made(dir / "secret", dir / ("out/A.R88" + suffix))) GTEST_SKIP() << kNoLinks;
  }
  // This link points at nothing, so an existence test that follows links would call the name free,
  // and opening it for writing would create "nowhere".
  ASSERT_TRUE(link_made(dir / "nowhere", dir / "out/A.R88.retfile-c"));
  ASSERT_TRUE(replace_file(dir / "out/A.R88", kBuilt,
                           suffixes({".tmp", ".retfile-a", ".retfile-b", ".retfile-c"})));
  EXPECT_EQ(dir.read("out/A.R88"), kBuilt);
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "out/A.R88"));
  EXPECT_EQ(dir.read("secret"), kSecret);
  EXPECT_FALSE(dir.exists("nowhere"));
  for (const std::string& suffix : planted) {
    EXPECT_TRUE(std::filesystem::is_symlink(dir / ("out/A.R88" + suffix))) << suffix;
  }
  EXPECT_EQ(dir.list("out").size(), planted.size() + 2);  // the links, and A.R88
}

TEST(ReplaceFile, ReplacesALinkAtOutItselfWithoutWritingThroughIt) {
  TempDir dir;
  dir.write("secret", kSecret);
  if (!link_made(dir / "secret", dir / "A.R88")) GTEST_SKIP() << kNoLinks;
  ASSERT_TRUE(replace_file(dir / "A.R88", kBuilt));
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "A.R88"));
  EXPECT_EQ(dir.read("A.R88"), kBuilt);
  EXPECT_EQ(dir.read("secret"), kSecret);
}

TEST(ReplaceFile, GivesUpWhenEveryNameIsTakenAndLeavesNothing) {
  TempDir dir;
  dir.write("A.R88", kSecret);
  // A link where one can be made, or else a file.
  if (!link_made(dir / "A.R88", dir / "A.R88.taken")) dir.write("A.R88.taken", kSecret);
  // The suffix never changes, so only a limit on the number of tries ends this call.
  EXPECT_FALSE(replace_file(dir / "A.R88", kBuilt, [] { return std::string(".taken"); }));
  EXPECT_EQ(dir.read("A.R88"), kSecret);
  EXPECT_EQ(dir.list(), (std::vector<std::string>{"A.R88", "A.R88.taken"}));
}

TEST(ReplaceFile, FailsWithoutLeavingATemporaryWhenTheRenameFails) {
  TempDir dir;
  // A file cannot be renamed onto a directory, so here the last step is the one that fails.
  dir.make_dir("A.R88");
  dir.write("A.R88/inside", kSecret);
  EXPECT_FALSE(replace_file(dir / "A.R88", kBuilt));
  EXPECT_EQ(dir.list(), std::vector<std::string>{"A.R88"});
  EXPECT_FALSE(replace_file(dir / "missing/A.R88", kBuilt));
}

}  // namespace
}  // namespace retfile
