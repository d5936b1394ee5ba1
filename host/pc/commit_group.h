// New 1989 returns that wait, finished, to be put in place together: the
// flushes of many files share the disk's journal commits, which a rename
// between any two of them would split. Whatever the system underneath: the
// host gives each file behind PendingFile.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/pc/buffered_streams.h"

namespace host {

// The most new files that wait together to be flushed.
constexpr int kMaxGroupFiles = 256;

// When the files that wait are flushed and put in place: once this many
// wait, once their data comes to this many bytes, or once the first has
// waited this long. Measured on Linux on a batch of 2,000 amount-heavy
// returns, side by side: groups of 256 and 64 MB, flushed with one syncfs,
// took 0.38 s against 0.61 s for groups of 32 and 8 MB, and 0.14 s for cp
// and one sync. Where the flushes run on a thread of their own, a flush
// starts as soon as the last is done, and takes whatever gathered
// meanwhile, up to these many files and bytes.
struct GroupBounds {
  int files = kMaxGroupFiles;
  std::uint64_t bytes = 64u << 20;
  std::chrono::milliseconds longest_wait{10};
};

// Where a group's flushes run: at once, on the thread that asks, unless
// the host gives a thread of their own (GroupFlusher below).
class Flusher {
 public:
  virtual ~Flusher() = default;
  // Runs `job`; the last job given is done once finished() says so. A job
  // is given only once the last is finished.
  virtual void start(std::function<void()> job) = 0;
  // Never waits.
  virtual bool finished() = 0;
  // Waits until the last job given is done.
  virtual void wait() = 0;
};

// Flushes on a thread of their own, so that the disk's waiting and the
// converting of the next returns overlap. The thread starts with the mask
// of signals of whoever makes it. Throws std::system_error when the system
// cannot start a thread.
class GroupFlusher final : public Flusher {
 public:
  GroupFlusher();
  ~GroupFlusher() override;
  GroupFlusher(const GroupFlusher&) = delete;
  GroupFlusher& operator=(const GroupFlusher&) = delete;

  void start(std::function<void()> job) override;
  bool finished() override { return finished_.load(std::memory_order_acquire); }
  void wait() override;

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;  // given and not yet taken by the thread
  bool running_ = false;       // a job is given or under way
  bool stopping_ = false;
  std::atomic<bool> finished_{true};
  std::thread thread_;  // last: it starts once the rest is ready
};

// Finished new files that wait to be put in place together: the writeback
// of each starts when it joins. A group of them is flushed (all of them
// before the first is renamed), then renamed in the order they joined,
// each only once its own data is on the disk; their names are then made
// sure, and only then are they told (on_placed, or commit's outcome). A
// file's name is made sure by the flush of its directory, or, where the
// file says that the flush of its whole file system keeps names
// (names_kept_by_file_system_flush), by the next group's flush of the file
// system, which then needs one journal commit a group instead of two.
// Files left waiting when the group goes are thrown away.
class CommitGroup final : public WaitingFiles {
 public:
  explicit CommitGroup(GroupBounds bounds = {}, std::unique_ptr<Flusher> flusher = nullptr);
  ~CommitGroup() override;
  CommitGroup(const CommitGroup&) = delete;
  CommitGroup& operator=(const CommitGroup&) = delete;

  // Where flushes run on a thread of their own, a flush starts as soon as
  // the file joins if none is under way; when the files that wait reach a
  // bound, this waits for the flush under way.
  void add(std::unique_ptr<PendingFile> file, std::uint64_t bytes) override;
  long handed_on() const { return handed_on_; }
  // The group should be put in place now: a file failed, or, with the
  // flushes at once, a bound is reached.
  bool due() const;
  // Puts every waiting file in place, or the files up to the first that
  // fails: that one and those after it are thrown away. The outcome counts
  // every file put in place and not yet told.
  WaitingOutcome commit();
  // Called by the streams as they read and write: files whose flush is done
  // are renamed, files whose names are sure are told (to `placed`), and the
  // next flush starts. A failure waits, with the files behind it, for
  // commit() to report it.
  void tick() override;
  // The run ends before its commit: the flush under way is waited for,
  // nothing more is renamed, the renamed files' names are made sure, and
  // the outcome counts every file put in place and not yet told (to
  // on_placed or by a commit cut short). The rest are thrown away. Throws
  // nothing: what it cannot make sure stays untold.
  WaitingOutcome cut_short();
  void on_placed(std::function<void(int)> placed) { on_placed_ = std::move(placed); }
  // Some file is renamed and not yet told.
  bool placed_untold() const { return renamed_end_ > told_end_; }

 private:
  struct FlushJob;

  PendingFile& at(long sequence) { return *files_[static_cast<std::size_t>(sequence - told_end_)]; }
  bool full() const;
  // Takes what the flush under way did, when it is done (or, with `wait`,
  // once it is); false when one is still under way.
  bool settle_flush(bool wait);
  void start_flush();
  // Renames the flushed files in order, up to the first that fails.
  void rename_flushed();
  // Flushes the directories of the renamed files whose names are not yet
  // sure, on this thread.
  void make_names_sure_here();
  void tell();
  // Settles, tells and renames what can be, and starts the next flush when
  // it is time; with `wait`, first waits for the flush under way.
  void advance(bool wait);
  bool time_to_flush() const;
  bool names_wait_for_next_flush();
  void fail_at(long sequence);
  void throw_away_all();

  GroupBounds bounds_;
  std::unique_ptr<Flusher> flusher_;
  bool flushes_at_once_;
  // Every file not yet told, in the order they joined; by sequence number,
  // from the first not yet told: told_end_ <= sure_end_ <= renamed_end_ <=
  // flushed_end_ <= flushing_end_ <= handed_on_. Those before sure_end_
  // are in place for good; before renamed_end_ renamed; before
  // flushing_end_ given to the flush under way or done; the rest gather.
  std::deque<std::unique_ptr<PendingFile>> files_;
  long told_end_ = 0;
  long sure_end_ = 0;
  long renamed_end_ = 0;
  long flushed_end_ = 0;
  long flushing_end_ = 0;
  long handed_on_ = 0;
  // The file that failed; every file from it on is thrown away at commit.
  long failed_at_ = -1;
  std::unique_ptr<FlushJob> job_;  // the flush under way or not yet settled
  std::uint64_t gathered_bytes_ = 0;
  // When the first of the files that gather joined; of those being
  // flushed; of the renamed files whose names are not yet sure.
  std::chrono::steady_clock::time_point first_gathered_{};
  std::chrono::steady_clock::time_point flushing_since_{};
  std::chrono::steady_clock::time_point renamed_since_{};
  int untold_ = 0;    // sure, and not yet told to on_placed_
  long noting_ = -1;  // the renamed file whose place is being noted
  bool committing_ = false;
  std::function<void(int)> on_placed_;
};

}  // namespace host
