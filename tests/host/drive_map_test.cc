/*
 * Checks how DriveMap turns DOS paths into host files, on a real temporary tree. The fixture
 * builds the tree and maps C: to its drive folder before each test; a test then adds files, links
 * or drives and looks at what the lookups give back. A DriveMap keeps a folder's listing once it
 * has read it, so a file that a test adds must be there before the first lookup in that folder, be
 * announced with note_written, or be sought through a new DriveMap.
 */
#include "host/drive_map.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace host {
namespace {

using testing_support::TempDir;

class DriveMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.make_dir("drive");
    root.make_dir("drive/Tax");
    // This folder stands beside drive, not below it, so a lookup on C: that reached secret.r88
    // would have left the drive.
    root.make_dir("outside");
    root.write("drive/Tax/mytax.r88", {1, 2, 3});
    root.write("drive/Tax/longreturnname.r88", {4});
    root.write("drive/.hidden.r88", {5});
    root.write("outside/secret.r88", {6});
    ASSERT_TRUE(drives.map_drive('C', root / "drive"));
  }

  // Takes a host folder rather than a DOS path, and keeps the order of the listing, so the
  // comparisons pin that order too.
  std::vector<std::string> dos_names(const std::string& host_dir) {
    std::vector<std::string> names;
    for (const DosEntry& entry : drives.list('C', host_dir)) names.push_back(entry.dos_name);
    return names;
  }

  TempDir root;
  DriveMap drives;
};

TEST_F(DriveMapTest, FindsFilesWithoutRegardToCase) {
  const std::optional<DosEntry> entry = drives.resolve("C:\\TAX\\MYTAX.R88");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->kind, EntryKind::file);
  EXPECT_EQ(entry->host_path, root / "drive/Tax/mytax.r88");
  EXPECT_TRUE(drives.resolve("c:/tax/mytax.r88"));
  EXPECT_TRUE(drives.resolve("\\Tax\\MyTax.R88"));
}

TEST_F(DriveMapTest, LongNamesAreSeenThroughTheirAliasAndCutComponentsMatchValidNames) {
  // longreturnname has 14 letters, so its alias is the first six and ~1: LONGRE~1.
  EXPECT_EQ(dos_names(root / "drive/Tax"), (std::vector<std::string>{"LONGRE~1.R88", "MYTAX.R88"}));
  EXPECT_TRUE(drives.resolve("C:\\TAX\\LONGRE~1.R88"));
  // A component is cut to 8.3 before it is looked up.
  EXPECT_TRUE(drives.resolve("C:\\TAX\\MYTAXRETURN.R88") == std::nullopt);
  // MYTAXRETURN cut to eight letters is MYTAXRET, which now exists. The first map has already read
  // this folder and would not see the file, hence the new one.
  root.write("drive/Tax/MYTAXRET.R88", {7});
  DriveMap fresh;
  ASSERT_TRUE(fresh.map_drive('C', root / "drive"));
  EXPECT_TRUE(fresh.resolve("C:\\TAX\\MYTAXRETURN.R88"));
}

TEST_F(DriveMapTest, ListingsAreKeptAndLearnOfFilesWrittenHere) {
  // Besides failing, this lookup makes the map read the folder, so both files written next are
  // newer than its listing.
  EXPECT_FALSE(drives.resolve("C:\\TAX\\NEW.R89"));
  root.write("drive/Tax/NEW.R89", {1});
  root.write("drive/Tax/OTHER.R89", {1});
  drives.note_written(root / "drive/Tax", "NEW.R89", "NEW.R89");
  EXPECT_TRUE(drives.resolve("C:\\TAX\\NEW.R89"));
  // A file another program made after the directory was read is not seen.
  EXPECT_FALSE(drives.resolve("C:\\TAX\\OTHER.R89"));
  EXPECT_EQ(dos_names(root / "drive/Tax"),
            (std::vector<std::string>{"LONGRE~1.R88", "MYTAX.R88", "NEW.R89"}));
}

TEST_F(DriveMapTest, DotDotStopsAtTheRootOfTheDrive) {
  const std::optional<DosEntry> root_entry = drives.resolve("C:\\..\\..");
  ASSERT_TRUE(root_entry);
  EXPECT_EQ(root_entry->host_path, root / "drive");
  // The .. is dropped at the root, which leaves C:\OUTSIDE\SECRET.R88, and the drive has no such
  // folder.
  EXPECT_FALSE(drives.resolve("C:\\..\\OUTSIDE\\SECRET.R88"));
  EXPECT_TRUE(drives.resolve("C:\\TAX\\..\\TAX\\MYTAX.R88"));
}

TEST_F(DriveMapTest, HiddenFilesAreNotSeen) {
  EXPECT_EQ(dos_names(root / "drive"), (std::vector<std::string>{"TAX"}));
  EXPECT_FALSE(drives.resolve("C:\\.HIDDEN.R88"));
}

TEST_F(DriveMapTest, LinksThatLeaveTheDriveAreNeitherListedNorFollowed) {
  ASSERT_EQ(::symlink((root / "outside").c_str(), (root / "drive/away").c_str()), 0);
  ASSERT_EQ(::symlink((root / "outside/secret.r88").c_str(), (root / "drive/leak.r88").c_str()), 0);
  ASSERT_EQ(::symlink((root / "drive/Tax").c_str(), (root / "drive/inside").c_str()), 0);
  // A link counts by where it ends: inside leads to Tax, on the drive, and is listed; away and
  // leak.r88 end in outside and are left out.
  EXPECT_EQ(dos_names(root / "drive"), (std::vector<std::string>{"INSIDE", "TAX"}));
  EXPECT_FALSE(drives.resolve("C:\\AWAY\\SECRET.R88"));
  EXPECT_FALSE(drives.resolve("C:\\LEAK.R88"));
  // Creating needs the same check, or a new file could be written outside the drive through a
  // link.
  EXPECT_FALSE(drives.resolve_for_create("C:\\AWAY\\NEW.R89"));
  EXPECT_TRUE(drives.resolve("C:\\INSIDE\\MYTAX.R88"));
}

TEST_F(DriveMapTest, UnmappedDrivesDoNotExist) {
  EXPECT_FALSE(drives.resolve("A:\\"));
  EXPECT_FALSE(drives.map_drive('A', root / "missing"));
  EXPECT_FALSE(drives.resolve("A:\\"));
  EXPECT_TRUE(drives.map_drive('A', root / "outside"));
  EXPECT_TRUE(drives.resolve("A:\\SECRET.R88"));
}

TEST_F(DriveMapTest, CreateTargetUsesTheExistingHostNameOrTheDosName) {
  root.write("drive/Tax/mytax.r89", {1});
  const std::optional<CreateTarget> existing = drives.resolve_for_create("C:\\TAX\\MYTAX.R89");
  ASSERT_TRUE(existing);
  EXPECT_EQ(existing->host_name, "mytax.r89");
  EXPECT_TRUE(existing->existing);
  const std::optional<CreateTarget> fresh = drives.resolve_for_create("C:\\tax\\newreturn.r89");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->host_dir, root / "drive/Tax");
  // newreturn has nine letters, so the new file is named by the first eight, in capitals.
  EXPECT_EQ(fresh->host_name, "NEWRETUR.R89");
  EXPECT_FALSE(fresh->existing);
  EXPECT_FALSE(drives.resolve_for_create("C:\\NOWHERE\\A.R89"));
  EXPECT_FALSE(drives.resolve_for_create("C:\\TAX\\"));
}

TEST_F(DriveMapTest, SearchSplitsDirectoryAndPattern) {
  const auto target = drives.resolve_search("C:\\TAX\\*.R88");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->host_dir, root / "drive/Tax");
  EXPECT_EQ(target->pattern, "*.R88");
  const auto at_root = drives.resolve_search("C:*.R88");
  ASSERT_TRUE(at_root);
  EXPECT_EQ(at_root->host_dir, root / "drive");
}

}  // namespace
}  // namespace host
