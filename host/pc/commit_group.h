// New 1989 returns that wait, finished, to be put in place together: the
// flushes of many files share the disk's journal commits, which a rename
// between any two of them would split. Whatever the system underneath: the
// host gives each file behind PendingFile.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/host.h"
#include "host/pc/buffered_streams.h"

namespace host {

// The most new files that wait together to be put in place.
constexpr int kMaxGroupFiles = 256;

// When the files that wait are put in place: once this many wait, once
// their data comes to this many bytes, or once the first has waited this
// long. Measured on Linux on a batch of 2,000 amount-heavy returns, side by
// side: groups of 256 and 64 MB, flushed with one syncfs, took 0.38 s
// against 0.61 s for groups of 32 and 8 MB, and 0.14 s for cp and one sync.
struct GroupBounds {
  int files = kMaxGroupFiles;
  std::uint64_t bytes = 64u << 20;
  std::chrono::milliseconds longest_wait{10};
};

// Finished new files that wait to be put in place together: the writeback
// of each starts when it joins, and commit() flushes them all and then
// renames them in the order they joined, each only once its own data is on
// the disk, and then flushes each directory that received names, once.
// Files left waiting when the group goes are thrown away.
class CommitGroup final : public WaitingFiles {
 public:
  explicit CommitGroup(GroupBounds bounds = {});
  ~CommitGroup() override;
  CommitGroup(const CommitGroup&) = delete;
  CommitGroup& operator=(const CommitGroup&) = delete;

  void add(std::unique_ptr<PendingFile> file, std::uint64_t bytes) override;
  long handed_on() const { return handed_on_; }
  // A bound is reached.
  bool due() const;
  // A failure stops the renames there: that file and those after it are
  // thrown away.
  WaitingOutcome commit();
  // Called by the streams as they read and write: once the first file has
  // waited its longest, the files are put in place up to the first that
  // fails, which waits, with those behind it, for commit() to report it.
  // `placed` is told how many went.
  void tick() override;
  void on_placed(std::function<void(int)> placed) { on_placed_ = std::move(placed); }

 private:
  struct Waiting;
  int put_in_place_until_failure();
  // Flushes the directories of the first `placed` files, which are in
  // place; how many of them are sure to stay there.
  std::size_t flush_directories(std::size_t placed);
  bool on_one_file_system() const;
  void throw_away_all();

  GroupBounds bounds_;
  std::vector<Waiting> files_;
  std::uint64_t bytes_ = 0;
  long handed_on_ = 0;
  std::chrono::steady_clock::time_point first_added_{};
  std::function<void(int)> on_placed_;
};

}  // namespace host
