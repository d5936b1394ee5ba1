#include "host/pc/commit_group.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace host {
namespace {

// A disk of new files that writes down what is done to them, in order, and
// fails what it is told to.
struct Disk {
  std::string log;
  std::set<std::string> flush_fails;
  std::set<std::string> place_fails;
  std::set<std::uint64_t> directory_fails;
  // Whether one flush of the file system puts every file's data on it.
  bool flushes_file_system = false;
};

constexpr std::uint64_t kUnknown = 0;

// A new file named `name`, to be put in place in directory `directory` of
// file system `file_system`; kUnknown when the system cannot tell which.
class DiskFile final : public PendingFile {
 public:
  DiskFile(Disk& disk, std::string name, std::uint64_t directory, std::uint64_t file_system = 1)
      : disk_(disk), name_(std::move(name)), directory_(directory), file_system_(file_system) {}

  bool write(const std::uint8_t*, std::size_t) override { return true; }
  bool flush_to_disk() override {
    disk_.log += "flush " + name_ + "; ";
    return disk_.flush_fails.count(name_) == 0;
  }
  bool put_in_place() override {
    disk_.log += "place " + name_ + "; ";
    return disk_.place_fails.count(name_) == 0;
  }
  void discard() override { disk_.log += "discard " + name_ + "; "; }
  bool flush_directory() override {
    disk_.log += "directory " + std::to_string(directory_) + "; ";
    return disk_.directory_fails.count(directory_) == 0;
  }
  std::optional<DirectoryIdentity> directory() const override {
    if (directory_ == kUnknown) return std::nullopt;
    return DirectoryIdentity{file_system_, directory_};
  }
  bool flush_file_system() override {
    disk_.log += "file system; ";
    return disk_.flushes_file_system;
  }

 private:
  Disk& disk_;
  std::string name_;
  std::uint64_t directory_;
  std::uint64_t file_system_;
};

constexpr GroupBounds kNeverDue{kMaxGroupFiles, 1u << 30, std::chrono::hours(1)};

struct Joining {
  const char* name;
  std::uint64_t directory;
  std::uint64_t file_system;
};

TEST(CommitGroup, EveryFileIsOnTheDiskBeforeTheFirstIsPutInPlaceAndTheyArePlacedInOrder) {
  struct Case {
    const char* what;
    std::vector<Joining> files;
    bool flushes_file_system;
    std::set<std::string> flush_fails;
    std::set<std::string> place_fails;
    std::set<std::uint64_t> directory_fails;
    int placed;
    bool failed;
    const char* log;
  };
  const Case cases[] = {
      {"each file flushed, then named, then the directory once",
       {{"A", 1, 1}, {"B", 1, 1}, {"C", 1, 1}},
       false,
       {},
       {},
       {},
       3,
       false,
       "file system; flush A; flush B; flush C; place A; place B; place C; directory 1; "},
      {"one flush of their file system puts them all on the disk",
       {{"A", 1, 1}, {"B", 2, 1}, {"C", 1, 1}},
       true,
       {},
       {},
       {},
       3,
       false,
       "file system; place A; place B; place C; directory 1; directory 2; "},
      {"a lone file is flushed alone",
       {{"A", 1, 1}},
       true,
       {},
       {},
       {},
       1,
       false,
       "flush A; place A; directory 1; "},
      {"files on two file systems are flushed each alone",
       {{"A", 1, 1}, {"B", 2, 2}},
       true,
       {},
       {},
       {},
       2,
       false,
       "flush A; flush B; place A; place B; directory 1; directory 2; "},
      {"a directory the system cannot tell is flushed for each file",
       {{"A", 1, 1}, {"B", kUnknown, 1}, {"C", kUnknown, 1}},
       true,
       {},
       {},
       {},
       3,
       false,
       "flush A; flush B; flush C; place A; place B; place C; directory 1; directory 0; "
       "directory 0; "},
      {"a failed flush stops the renames there and the later files are thrown away",
       {{"A", 1, 1}, {"B", 1, 1}, {"C", 1, 1}},
       false,
       {"B"},
       {},
       {},
       1,
       true,
       "file system; flush A; flush B; place A; directory 1; discard B; discard C; "},
      {"a failed rename stops the renames there",
       {{"A", 1, 1}, {"B", 1, 1}, {"C", 1, 1}},
       true,
       {},
       {"B"},
       {},
       1,
       true,
       "file system; place A; place B; directory 1; discard B; discard C; "},
      {"a failed flush of a directory fails its first file and those after it",
       {{"A", 1, 1}, {"B", 2, 1}, {"C", 1, 1}},
       true,
       {},
       {},
       {2},
       1,
       true,
       "file system; place A; place B; place C; directory 1; directory 2; discard B; "
       "discard C; "},
  };
  for (const Case& c : cases) {
    Disk disk;
    disk.flushes_file_system = c.flushes_file_system;
    disk.flush_fails = c.flush_fails;
    disk.place_fails = c.place_fails;
    disk.directory_fails = c.directory_fails;
    CommitGroup group(kNeverDue);
    for (const Joining& file : c.files) {
      group.add(std::make_unique<DiskFile>(disk, file.name, file.directory, file.file_system), 1);
    }
    EXPECT_EQ(disk.log, "") << c.what;
    const WaitingOutcome outcome = group.commit();
    EXPECT_EQ(outcome.placed, c.placed) << c.what;
    EXPECT_EQ(outcome.failed, c.failed) << c.what;
    EXPECT_EQ(disk.log, c.log) << c.what;
    EXPECT_EQ(group.handed_on(), static_cast<long>(c.files.size())) << c.what;
  }
}

TEST(CommitGroup, IsDueOnceABoundIsReached) {
  struct Case {
    const char* what;
    GroupBounds bounds;
    std::vector<std::uint64_t> sizes;
    bool due_before_last;
    bool due;
  };
  const Case cases[] = {
      {"three files of three", {3, 1000, std::chrono::hours(1)}, {1, 1, 1}, false, true},
      {"a thousand bytes of a thousand",
       {10, 1000, std::chrono::hours(1)},
       {600, 400},
       false,
       true},
      {"below every bound", {10, 1000, std::chrono::hours(1)}, {600, 399}, false, false},
      {"the first has waited its longest",
       {10, 1000, std::chrono::milliseconds(0)},
       {1, 1},
       true,
       true},
      {"no fewer than one file", {0, 1000, std::chrono::hours(1)}, {1}, false, true},
  };
  for (const Case& c : cases) {
    Disk disk;
    CommitGroup group(c.bounds);
    EXPECT_FALSE(group.due()) << c.what;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      if (i + 1 == c.sizes.size()) {
        EXPECT_EQ(group.due(), c.due_before_last) << c.what;
      }
      group.add(std::make_unique<DiskFile>(disk, "F", 1), c.sizes[i]);
    }
    EXPECT_EQ(group.due(), c.due) << c.what;
  }
}

TEST(CommitGroup, HoldsNoMoreThanTheMostFilesItMay) {
  Disk disk;
  CommitGroup group(GroupBounds{kMaxGroupFiles + 10, 1u << 30, std::chrono::hours(1)});
  for (int i = 0; i < kMaxGroupFiles; ++i) {
    EXPECT_FALSE(group.due()) << i;
    group.add(std::make_unique<DiskFile>(disk, "F", 1), 1);
  }
  EXPECT_TRUE(group.due());
}

TEST(CommitGroup, FilesThatWaitedTheirLongestGoAsTheStreamsTickUpToTheFirstFailure) {
  Disk disk;
  disk.flush_fails = {"B"};
  CommitGroup group(GroupBounds{32, 1u << 30, std::chrono::milliseconds(0)});
  std::vector<int> told;
  group.on_placed([&](int placed) { told.push_back(placed); });
  group.tick();
  const WaitingOutcome nothing = group.commit();
  EXPECT_EQ(nothing.placed, 0);
  EXPECT_FALSE(nothing.failed);
  group.add(std::make_unique<DiskFile>(disk, "A", 1), 1);
  group.add(std::make_unique<DiskFile>(disk, "B", 1), 1);
  group.add(std::make_unique<DiskFile>(disk, "C", 1), 1);
  group.tick();
  EXPECT_EQ(told, std::vector<int>{1});
  EXPECT_EQ(disk.log, "file system; flush A; flush B; place A; directory 1; ");
  // B's failure waits, with C behind it, for the commit to tell it.
  disk.log.clear();
  group.tick();
  EXPECT_EQ(disk.log, "");
  const WaitingOutcome outcome = group.commit();
  EXPECT_EQ(outcome.placed, 0);
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(disk.log, "discard B; discard C; ");
  EXPECT_EQ(told, std::vector<int>{1});
}

TEST(CommitGroup, FilesStillWaitingWhenTheGroupGoesAreThrownAway) {
  Disk disk;
  {
    CommitGroup group(kNeverDue);
    group.add(std::make_unique<DiskFile>(disk, "A", 1), 1);
    group.add(std::make_unique<DiskFile>(disk, "B", 1), 1);
  }
  EXPECT_EQ(disk.log, "discard A; discard B; ");
}

}  // namespace
}  // namespace host
