#include "driver/path_building.h"

#include <gtest/gtest.h>

#include <string>

namespace driver {
namespace {

std::string join(const char* dir, const char* name, const char* extension = nullptr) {
  PathBuffer out{};
  std::size_t name_start = 0;
  bool fits = join_dir_and_name(out, dir, name, &name_start);
  if (extension != nullptr) fits = force_extension(out, name_start, extension) && fits;
  return fits ? std::string(out.data()) : "(does not fit)";
}

TEST(JoinDirAndName, SeparatorOnlyAfterADirectoryLongerThanTheRoot) {
  EXPECT_EQ(join("C:\\TAX", "MYTAX.R88"), "C:\\TAX\\MYTAX.R88");
  EXPECT_EQ(join("A:\\", "MYTAX.R88"), "A:\\MYTAX.R88");
  // The length decides, not the last character.
  EXPECT_EQ(join("C:\\TAX\\", "MYTAX.R88"), "C:\\TAX\\\\MYTAX.R88");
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
  const std::string dir = "C:\\" + std::string(60, 'D');
  EXPECT_EQ(join(dir.c_str(), "MYTAX"), "C:\\" + std::string(60, 'D') + "\\MYTAX");
  EXPECT_EQ(join(dir.c_str(), "MYTAXR"), "(does not fit)");
  EXPECT_EQ(join(dir.c_str(), "MYTAX", ".R89"), "(does not fit)");
  PathBuffer out{};
  out.fill('x');
  EXPECT_FALSE(copy_text(out, std::string(70, 'A').c_str()));
  EXPECT_EQ(std::string(out.data()), std::string(69, 'A'));
  EXPECT_TRUE(copy_text(out, std::string(69, 'B').c_str()));
}

}  // namespace
}  // namespace driver
