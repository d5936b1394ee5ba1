#include "host/pc/commit_group.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <random>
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
      {"one flush of their file system puts them all on the disk, the first file's directory "
       "then emptying the disk's cache",
       {{"A", 1, 1}, {"B", 2, 1}, {"C", 1, 1}},
       true,
       {},
       {},
       {},
       3,
       false,
       "file system; directory 1; place A; place B; place C; directory 1; directory 2; "},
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
       "file system; directory 1; place A; place B; directory 1; discard B; discard C; "},
      {"a failed flush of a directory fails its first file and those after it",
       {{"A", 1, 1}, {"B", 2, 1}, {"C", 1, 1}},
       true,
       {},
       {},
       {2},
       1,
       true,
       "file system; directory 1; place A; place B; place C; directory 1; directory 2; "
       "discard B; discard C; "},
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
      // Time is the streams' to watch (tick), not a reason to put the
      // group in place at once.
      {"the first has waited its longest",
       {10, 1000, std::chrono::milliseconds(0)},
       {1, 1},
       false,
       false},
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

// A disk that holds a group to its promise, whatever the order of the calls
// it is given, from any thread: a file is renamed only once its data is on
// the disk, and told only once its name is. It writes down what is done, and
// each breach of the promise.
class CheckedDisk {
 public:
  // `names_kept`: a flush of the file system puts the data and the names
  // given before it on the disk, as a journal commit does; otherwise it
  // leaves them in the disk's cache until a file or a directory is flushed.
  explicit CheckedDisk(bool names_kept) : names_kept_(names_kept) {}

  void written(const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    files_[name] = File{};
  }
  bool flush(const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    log_ += "flush " + name + "; ";
    if (flush_fails.count(name) != 0) return false;
    files_[name].data = true;
    return true;
  }
  bool flush_file_system() {
    const std::lock_guard<std::mutex> lock(mutex_);
    log_ += "file system; ";
    if (!file_system_flushes) return false;
    for (auto& [name, file] : files_) {
      file.written = true;
      file.data = file.data || names_kept_;
      file.sure = file.sure || (names_kept_ && file.placed);
    }
    return true;
  }
  void place(const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    log_ += "place " + name + "; ";
    if (!files_[name].data) breaches_ += name + " renamed before its data was on the disk; ";
    files_[name].placed = true;
    placed_.push_back(name);
  }
  bool flush_directory() {
    const std::lock_guard<std::mutex> lock(mutex_);
    log_ += "directory; ";
    if (directory_fails) return false;
    for (auto& [name, file] : files_) {
      file.data = file.data || file.written;
      file.sure = file.sure || file.placed;
    }
    return true;
  }
  void discard(const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    log_ += "discard " + name + "; ";
  }
  void noted(const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex_);
    log_ += "note " + name + "; ";
  }
  // `count` more files, in the order they were renamed, are told.
  void told(int count) {
    const std::lock_guard<std::mutex> lock(mutex_);
    log_ += "told " + std::to_string(count) + "; ";
    for (int i = 0; i < count; ++i) {
      if (told_ == placed_.size()) {
        breaches_ += "a file told that was never renamed; ";
        return;
      }
      const std::string& name = placed_[told_++];
      if (!files_[name].sure) breaches_ += name + " told before its name was on the disk; ";
    }
  }
  bool names_kept() const { return names_kept_; }
  std::string log() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  std::string breaches() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return breaches_;
  }
  std::size_t told_count() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return told_;
  }

  // Set before the group runs.
  bool file_system_flushes = true;
  bool directory_fails = false;
  std::set<std::string> flush_fails;

 private:
  struct File {
    bool written = false;  // in the disk's cache at least
    bool data = false;
    bool placed = false;
    bool sure = false;
  };
  const bool names_kept_;
  std::mutex mutex_;
  std::map<std::string, File> files_;
  std::vector<std::string> placed_;
  std::size_t told_ = 0;
  std::string log_;
  std::string breaches_;
};

class CheckedFile final : public PendingFile {
 public:
  // With `no_memory_for_the_note`, memory runs out as its place is noted.
  CheckedFile(CheckedDisk& disk, std::string name, bool no_memory_for_the_note = false)
      : disk_(disk), name_(std::move(name)), no_memory_for_the_note_(no_memory_for_the_note) {
    disk_.written(name_);
  }
  bool write(const std::uint8_t*, std::size_t) override { return true; }
  bool flush_to_disk() override { return disk_.flush(name_); }
  bool put_in_place() override {
    disk_.place(name_);
    return true;
  }
  // The first note runs out of memory; one again is told to the disk.
  void note_placed() override {
    if (!no_memory_for_the_note_) return;
    if (!noted_once_) {
      noted_once_ = true;
      throw std::bad_alloc();
    }
    disk_.noted(name_);
  }
  void discard() override { disk_.discard(name_); }
  bool flush_directory() override { return disk_.flush_directory(); }
  std::optional<DirectoryIdentity> directory() const override { return DirectoryIdentity{1, 1}; }
  bool flush_file_system() override { return disk_.flush_file_system(); }
  bool names_kept_by_file_system_flush() const override { return disk_.names_kept(); }

 private:
  CheckedDisk& disk_;
  std::string name_;
  bool no_memory_for_the_note_;
  bool noted_once_ = false;
};

// Flushes when the test says, as a thread of their own would, at its own
// time; waiting runs the flush given.
class FlusherByHand final : public Flusher {
 public:
  void start(std::function<void()> job) override { job_ = std::move(job); }
  bool finished() override { return job_ == nullptr; }
  void wait() override { run(); }
  void run() {
    if (!job_) return;
    const std::function<void()> job = std::move(job_);
    job_ = nullptr;
    job();
  }

 private:
  std::function<void()> job_;
};

// What a test does to a group, one step a character: A to Z a file of that
// name joins; t the streams tick; f the flush under way finishes (by hand);
// c the group is committed, its outcome written down as "placed N" and
// "failed"; x the run is cut short, its outcome written down as "cut N".
void drive(CommitGroup& group, CheckedDisk& disk, FlusherByHand* flusher, const std::string& steps,
           std::string& outcomes) {
  for (const char step : steps) {
    if (step >= 'A' && step <= 'Z') {
      group.add(std::make_unique<CheckedFile>(disk, std::string(1, step)), 1);
    } else if (step == 't') {
      group.tick();
    } else if (step == 'f') {
      ASSERT_NE(flusher, nullptr);
      flusher->run();
    } else if (step == 'c') {
      const WaitingOutcome outcome = group.commit();
      if (outcome.placed > 0) disk.told(outcome.placed);
      outcomes += "placed " + std::to_string(outcome.placed) + (outcome.failed ? " failed" : "");
    } else if (step == 'x') {
      const WaitingOutcome outcome = group.cut_short();
      if (outcome.placed > 0) disk.told(outcome.placed);
      outcomes += "cut " + std::to_string(outcome.placed);
    }
  }
}

TEST(CommitGroup, EachNameIsOnTheDiskBeforeItsFileIsToldByItsDirectoryOrTheNextFlush) {
  struct Case {
    const char* what;
    bool names_kept;
    bool by_hand;  // the flushes run apart, as on a thread of their own
    const char* steps;
    const char* log;
    const char* outcomes;
    bool file_system_flushes = true;
    bool directory_fails = false;
    std::set<std::string> flush_fails = {};
  };
  const Case cases[] = {
      {"names kept: the next group's flush makes the last group's names sure", true, false,
       "ABtCtDEtc",
       "file system; place A; place B; "
       "file system; told 2; place C; "
       "file system; told 1; place D; place E; "
       "directory; told 2; ",
       "placed 2"},
      {"names kept: names that wait their longest with nothing behind them are made sure "
       "by their directory",
       true, false, "ABtttc", "file system; place A; place B; directory; told 2; ", "placed 0"},
      {"names not kept: the file system's flush is followed by a directory's, before the "
       "renames, and each group's directory is flushed before it is told",
       false, false, "ABtCtc",
       "file system; directory; place A; place B; directory; told 2; "
       "flush C; place C; directory; told 1; ",
       "placed 0"},
      {"names not kept, apart: the next group's flush of the file system is followed by its "
       "directory's, which makes the last group's names sure",
       false, true, "ABtCDftftc",
       "file system; directory; place A; place B; file system; directory; told 2; place C; "
       "place D; directory; told 2; ",
       "placed 2"},
      {"names kept, but the file system's flush fails: each file and directory alone", true, false,
       "ABtCtc",
       "file system; flush A; flush B; place A; place B; "
       "file system; directory; flush C; told 2; place C; directory; told 1; ",
       "placed 1", false},
      {"a failed flush of the directory stops the group at its first file", true, false, "ABtCtc",
       "file system; place A; place B; "
       "file system; told 2; place C; directory; discard C; ",
       "placed 0 failed", true, true},
      {"a failed flush renames the files before it, made sure before the failure is told",
       true,
       false,
       "ABCtc",
       "file system; flush A; flush B; flush C; place A; place B; directory; told 2; "
       "discard C; ",
       "placed 0 failed",
       false,
       false,
       {"C"}},
      {"apart: files that join while a flush runs go with the next, which makes the "
       "names of the first sure",
       true, true, "ABtCDftftc",
       "file system; place A; place B; file system; told 2; place C; place D; directory; "
       "told 2; ",
       "placed 2"},
      {"apart: names with nothing behind them wait their longest, then go by their directory", true,
       true, "AtftftEc",
       "flush A; place A; directory; told 1; flush E; place E; directory; told 1; ", "placed 1"},
      {"apart: the commit waits for the flush under way, then flushes what gathered", true, true,
       "ABtCc", "file system; place A; place B; file system; place C; directory; told 3; ",
       "placed 3"},
      {"cut short: the renamed files whose names wait for the next flush are made sure by "
       "their directory and told; nothing more is renamed",
       true, false, "ABtCtDx",
       "file system; place A; place B; file system; told 2; place C; directory; discard D; "
       "told 1; ",
       "cut 1"},
      {"cut short, apart: the flush under way is waited for, which makes the renamed names sure",
       true, true, "ABtftCx", "file system; place A; place B; directory; discard C; told 2; ",
       "cut 2"},
      {"cut short, apart: the flush under way, of the names and of data that gathered, "
       "renames nothing more",
       true, true, "ABtCftDx",
       "file system; place A; place B; file system; discard C; discard D; told 2; ", "cut 2"},
      {"cut short: renamed files whose directory cannot be flushed stay untold", true, false,
       "ABtCtx",
       "file system; place A; place B; file system; told 2; place C; directory; "
       "discard C; ",
       "cut 0", true, true},
  };
  for (const Case& c : cases) {
    CheckedDisk disk(c.names_kept);
    disk.file_system_flushes = c.file_system_flushes;
    disk.directory_fails = c.directory_fails;
    disk.flush_fails = c.flush_fails;
    auto by_hand = c.by_hand ? std::make_unique<FlusherByHand>() : nullptr;
    FlusherByHand* flusher = by_hand.get();
    CommitGroup group(GroupBounds{32, 1u << 30, std::chrono::milliseconds(0)}, std::move(by_hand));
    group.on_placed([&](int placed) { disk.told(placed); });
    std::string outcomes;
    drive(group, disk, flusher, c.steps, outcomes);
    EXPECT_EQ(disk.log(), c.log) << c.what;
    EXPECT_EQ(outcomes, c.outcomes) << c.what;
    EXPECT_EQ(disk.breaches(), "") << c.what;
  }
}

// Memory that runs out as a renamed file's place is noted goes on to the
// run; cut short, the run notes it again and tells of that file, in place,
// once its name is sure, and renames nothing after it.
TEST(CommitGroup, AFileWhosePlaceCouldNotBeNotedIsToldWhenTheRunIsCutShort) {
  CheckedDisk disk(true);
  CommitGroup group(GroupBounds{32, 1u << 30, std::chrono::milliseconds(0)});
  group.on_placed([&](int placed) { disk.told(placed); });
  group.add(std::make_unique<CheckedFile>(disk, "A"), 1);
  group.add(std::make_unique<CheckedFile>(disk, "B", true), 1);
  group.add(std::make_unique<CheckedFile>(disk, "C"), 1);
  EXPECT_THROW(group.tick(), std::bad_alloc);
  const WaitingOutcome outcome = group.cut_short();
  disk.told(outcome.placed);
  EXPECT_EQ(outcome.placed, 2);
  EXPECT_EQ(disk.log(), "file system; place A; place B; note B; directory; discard C; told 2; ");
  EXPECT_EQ(disk.breaches(), "");
}

// A file whose writeback is started counts it.
class WrittenBackFile final : public PendingFile {
 public:
  explicit WrittenBackFile(int& started) : started_(started) {}
  bool write(const std::uint8_t*, std::size_t) override { return true; }
  bool flush_to_disk() override { return true; }
  bool put_in_place() override { return true; }
  void discard() override {}
  void start_writeback() override { ++started_; }

 private:
  int& started_;
};

// Flushed at once, the data of a file that joins starts out to the disk at
// once; flushed on a thread of their own, that thread's flush starts it,
// and the converting thread never waits for the writes to start.
TEST(CommitGroup, AFileThatJoinsStartsItsWritebackOnlyWhereTheFlushesRunAtOnce) {
  for (const bool at_once : {true, false}) {
    int started = 0;
    CommitGroup group(kNeverDue, at_once ? nullptr : std::make_unique<FlusherByHand>());
    group.add(std::make_unique<WrittenBackFile>(started), 1);
    EXPECT_EQ(started, at_once ? 1 : 0);
    EXPECT_EQ(group.commit().placed, 1);
  }
}

// The group with its flushes on a thread of their own, ticked and joined
// at random: every file is told, in order, and none before its data and
// its name are on the disk. Run under ThreadSanitizer as well.
TEST(CommitGroup, FlushesOnAThreadOfTheirOwnKeepThePromiseWhateverTheTiming) {
  for (const bool names_kept : {true, false}) {
    for (const unsigned seed : {1u, 2u, 3u}) {
      CheckedDisk disk(names_kept);
      std::mt19937 random(seed);
      constexpr int kFiles = 400;
      {
        CommitGroup group(GroupBounds{8, 1u << 30, std::chrono::milliseconds(0)},
                          std::make_unique<GroupFlusher>());
        group.on_placed([&](int placed) { disk.told(placed); });
        for (int i = 0; i < kFiles; ++i) {
          group.add(std::make_unique<CheckedFile>(disk, "F" + std::to_string(i)), 1);
          for (unsigned ticks = random() % 4; ticks > 0; --ticks) group.tick();
          EXPECT_FALSE(group.due());
        }
        const WaitingOutcome outcome = group.commit();
        EXPECT_FALSE(outcome.failed);
        disk.told(outcome.placed);
      }
      EXPECT_EQ(disk.told_count(), static_cast<std::size_t>(kFiles));
      EXPECT_EQ(disk.breaches(), "") << seed;
    }
  }
}

}  // namespace
}  // namespace host
