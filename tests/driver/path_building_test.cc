/*
 * Checks how a path is put together in a fixed buffer of 69 characters and a closing zero.
 * join_dir_and_name adds the separator and reports where the name begins; force_extension starts
 * from that position, so dots in the directory are left alone. Both return false when the result
 * does not fit.
 */
#include "driver/path_building.h"

#include <gtest/gtest.h>

#include <string>

namespace driver {
namespace {

// Takes the path through both steps as a caller would, and turns a failure of either into a text
// the tests can compare.
std::string join(const char* dir, const char* name, const char* extension = nullptr) {
  PathBuffer out{};
  std::size_t name_start = 0;
  bool fits = join_dir_and_name(out, dir, name, &name_start);
  // The extension is forced even after a failed join, but fits then stays false.
  if (extension != nullptr) fits = force_extension(out, name_start, extension) && fits;
  return fits ? std::string(out.data()) : "(does not fit)";
}

TEST(JoinDirAndName, ABackslashUnlessTheDirectoryEndsInOne) {
  const struct {
    const char* dir;
    const char* joined;
  } cases[] = {
      {"C:\\TAX", "C:\\TAX\\MYTAX.R88"},
      {"A:\\", "A:\\MYTAX.R88"},
      {"\\", "\\MYTAX.R88"},
      {"..\\", "..\\MYTAX.R88"},
      {"SUB", "SUB\\MYTAX.R88"},
      {"C:X", "C:X\\MYTAX.R88"},
      {"C:\\TAX\\", "C:\\TAX\\MYTAX.R88"},
      {"C:/TAX/", "C:/TAX/MYTAX.R88"},
      {"", "MYTAX.R88"},
      {".", ".\\MYTAX.R88"},
      {"X", "X\\MYTAX.R88"},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.dir, "MYTAX.R88"), c.joined) << c.dir;
}

TEST(JoinDirAndName, ANameThatBeginsWithASeparatorGetsNoSecondOne) {
  const struct {
    const char* dir;
    const char* joined;
  } cases[] = {
      {"C:\\", "C:\\NEW.R89"},
      {"C:/", "C:/NEW.R89"},
      {"C:\\SUB", "C:\\SUB\\NEW.R89"},
      {"", "\\NEW.R89"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(join(c.dir, "\\NEW.TXT", ".R89"), c.joined) << c.dir;
    // Where the name begins: its extension is forced, not the directory's.
    EXPECT_EQ(join(c.dir, "\\NEW", ".R89"), c.joined) << c.dir;
  }
}

// A backslash, a slash or a colon ends the directory part: in "..\SUB.D/NEW.TXT" the slash is at
// index 8, so the name starts at 9.
TEST(NameStartOf, TheNameBeginsAfterTheLastDirectoryOrDrive) {
  const struct {
    const char* value;
    std::size_t start;
  } cases[] = {{"MYTAX", 0}, {"SUB\\MYTAX", 4}, {"A:MYTAX", 2}, {"..\\SUB.D/NEW.TXT", 9},
               {"SUB\\", 4}, {"", 0},           {"\\MY*", 1}};
  for (const auto& c : cases) EXPECT_EQ(name_start_of(c.value), c.start) << c.value;
}

TEST(ForceExtension, ReplacesFromTheFirstDotOfTheNameOnly) {
  EXPECT_EQ(join("B:\\", "MYTAX.R88", ".R89"), "B:\\MYTAX.R89");
  EXPECT_EQ(join("C:\\TAX", "OUT", ".R89"), "C:\\TAX\\OUT.R89");
  EXPECT_EQ(join("C:\\TAX", "OUT.TXT", ".R89"), "C:\\TAX\\OUT.R89");
  EXPECT_EQ(join("C:\\TAX", "A.B.C", ".R89"), "C:\\TAX\\A.R89");
  EXPECT_EQ(join("C:\\TAX.89", "MYTAX.R88", ".R89"), "C:\\TAX.89\\MYTAX.R89");
  EXPECT_EQ(join("A:\\", "*.*", ".R88"), "A:\\*.R88");
}

TEST(JoinDirAndName, ResultsThatDoNotFitAreRefusedWithoutOverrun) {
  // 3 + 60 = 63 characters. A backslash and MYTAX make 69, which fits; a sixth letter or an
  // extension goes over.
  const std::string dir = "C:\\" + std::string(60, 'D');
  EXPECT_EQ(join(dir.c_str(), "MYTAX"), "C:\\" + std::string(60, 'D') + "\\MYTAX");
  EXPECT_EQ(join(dir.c_str(), "MYTAXR"), "(does not fit)");
  EXPECT_EQ(join(dir.c_str(), "MYTAX", ".R89"), "(does not fit)");
  PathBuffer out{};
  // With no zeros left in the buffer, the string read back ends at 69 characters only if copy_text
  // writes the closing zero itself, also when it cuts the text.
  out.fill('x');
  EXPECT_FALSE(copy_text(out, std::string(70, 'A').c_str()));
  EXPECT_EQ(std::string(out.data()), std::string(69, 'A'));
  EXPECT_TRUE(copy_text(out, std::string(69, 'B').c_str()));
}

}  // namespace
}  // namespace driver
