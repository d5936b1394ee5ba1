#include "host/pc/commit_group.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

namespace host {
namespace {

// Flushes on the thread that asks, before start() returns.
class FlushAtOnce final : public Flusher {
 public:
  void start(std::function<void()> job) override { job(); }
  bool finished() override { return true; }
  void wait() override {}
};

}  // namespace

GroupFlusher::GroupFlusher() : thread_([this] { run(); }) {}

GroupFlusher::~GroupFlusher() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void GroupFlusher::start(std::function<void()> job) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    job_ = std::move(job);
    running_ = true;
    finished_.store(false, std::memory_order_relaxed);
  }
  changed_.notify_all();
}

void GroupFlusher::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return !running_; });
}

void GroupFlusher::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return job_ != nullptr || stopping_; });
    if (job_ == nullptr) return;
    std::function<void()> job = std::move(job_);
    job_ = nullptr;
    lock.unlock();
    job();
    lock.lock();
    running_ = false;
    finished_.store(true, std::memory_order_release);
    changed_.notify_all();
  }
}

// One flush: given the files whose data is to go to the disk and the
// renamed files whose names are to be made sure; it tells how many of each,
// from the first, are. It touches nothing of the group but these, for it
// may run on a thread of its own.
struct CommitGroup::FlushJob {
  std::vector<PendingFile*> names;
  std::vector<PendingFile*> data;
  std::vector<DirectoryIdentity> flushed;  // room for every name's
  std::size_t names_sure = 0;
  std::size_t data_on_disk = 0;
  std::exception_ptr error;

  void run();
  bool on_one_file_system() const;
  std::size_t flush_directories();
};

// Whether every file is on the file system of the first.
bool CommitGroup::FlushJob::on_one_file_system() const {
  const PendingFile* first = data.empty() ? names.front() : data.front();
  const std::optional<DirectoryIdentity> one = first->directory();
  if (!one) return false;
  for (const std::vector<PendingFile*>* files : {&names, &data}) {
    for (const PendingFile* file : *files) {
      const std::optional<DirectoryIdentity> directory = file->directory();
      if (!directory || directory->file_system != one->file_system) return false;
    }
  }
  return true;
}

// Each directory once, however many names it received: how many files,
// from the first, are sure to keep their names.
std::size_t CommitGroup::FlushJob::flush_directories() {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (const std::optional<DirectoryIdentity> directory = names[i]->directory()) {
      if (std::find(flushed.begin(), flushed.end(), *directory) != flushed.end()) continue;
      flushed.push_back(*directory);
    }
    // A failure: this is the first file named there, and neither it nor
    // any after it is sure to be in place.
    if (!names[i]->flush_directory()) return i;
  }
  return names.size();
}

void CommitGroup::FlushJob::run() {
  // One flush of the whole file system puts all the data on the disk at
  // once, where each file's own flush waits for the journal again, and
  // where the file system says so, the names given before it too; where it
  // fails, or could not tell, each file is flushed alone, which also says
  // which of them failed, and the names by their directories. A lone file
  // without names to make sure is flushed alone.
  const bool names_kept =
      !names.empty() && std::all_of(names.begin(), names.end(), [](const PendingFile* file) {
        return file->names_kept_by_file_system_flush();
      });
  bool whole = false;
  if (!data.empty() && (data.size() > 1 || names_kept) && on_one_file_system()) {
    whole = data.front()->flush_file_system();
  }
  names_sure = whole && names_kept ? names.size() : flush_directories();
  if (names_sure < names.size()) return;
  // Elsewhere the file system's flush may leave what it wrote in the
  // disk's cache, which a flush of a directory then asks the disk to empty:
  // one already flushed above, after it, on the same file system, or the
  // first file's.
  if (whole && !data.front()->names_kept_by_file_system_flush() && flushed.empty()) {
    whole = data.front()->flush_directory();
  }
  if (whole) {
    data_on_disk = data.size();
    return;
  }
  for (PendingFile* file : data) {
    if (!file->flush_to_disk()) return;
    ++data_on_disk;
  }
}

CommitGroup::CommitGroup(GroupBounds bounds, std::unique_ptr<Flusher> flusher)
    : bounds_(bounds), flusher_(std::move(flusher)), flushes_at_once_(flusher_ == nullptr) {
  // The Linux host's signal handlers hold the names of at most this many.
  bounds_.files = std::clamp(bounds_.files, 1, kMaxGroupFiles);
  if (!flusher_) flusher_ = std::make_unique<FlushAtOnce>();
}

CommitGroup::~CommitGroup() {
  flusher_->wait();
  throw_away_all();
}

void CommitGroup::add(std::unique_ptr<PendingFile> file, std::uint64_t bytes) {
  // Where the flushes run at once, the system starts writing the data out
  // now, so that the flush mostly waits for a write under way; on a thread
  // of their own, the flush starts it there, off the converting thread.
  if (flushes_at_once_) file->start_writeback();
  if (handed_on_ == flushing_end_) first_gathered_ = std::chrono::steady_clock::now();
  files_.push_back(std::move(file));
  gathered_bytes_ += bytes;
  ++handed_on_;
  // Once the files that wait reach a bound, the flush under way is waited
  // for. What that tells is of files before this one, which is only now
  // gathering.
  if (!flushes_at_once_ && failed_at_ < 0 && full()) advance(true);
}

bool CommitGroup::full() const {
  return handed_on_ - renamed_end_ >= bounds_.files || gathered_bytes_ >= bounds_.bytes;
}

bool CommitGroup::due() const {
  return failed_at_ >= 0 || (flushes_at_once_ && handed_on_ > flushing_end_ && full());
}

bool CommitGroup::time_to_flush() const {
  // Names that wait for the next flush go with the files that gather, on
  // their bounds; with nothing gathering, once the first of them joined
  // the group its longest wait ago, so that a file's lines never wait
  // another bound for a flush that may not come (the next file may take
  // long to convert).
  const auto now = std::chrono::steady_clock::now();
  if (handed_on_ > flushing_end_) return full() || now - first_gathered_ >= bounds_.longest_wait;
  return renamed_end_ > sure_end_ && now - renamed_since_ >= bounds_.longest_wait;
}

void CommitGroup::fail_at(long sequence) {
  failed_at_ = failed_at_ < 0 ? sequence : std::min(failed_at_, sequence);
}

bool CommitGroup::settle_flush(bool wait) {
  if (!job_) return true;
  if (!flusher_->finished()) {
    if (!wait) return false;
    flusher_->wait();
  }
  const std::unique_ptr<FlushJob> job = std::move(job_);
  if (job->error) std::rethrow_exception(job->error);
  sure_end_ += static_cast<long>(job->names_sure);
  if (job->names_sure < job->names.size()) {
    fail_at(sure_end_);
    return true;
  }
  flushed_end_ += static_cast<long>(job->data_on_disk);
  if (job->data_on_disk < job->data.size()) fail_at(flushed_end_);
  return true;
}

void CommitGroup::start_flush() {
  auto job = std::make_unique<FlushJob>();
  for (long sequence = sure_end_; sequence < renamed_end_; ++sequence) {
    job->names.push_back(&at(sequence));
  }
  for (long sequence = flushing_end_; sequence < handed_on_; ++sequence) {
    job->data.push_back(&at(sequence));
  }
  // Nothing is asked of the memory on the flushing thread.
  job->flushed.reserve(job->names.size());
  flushing_end_ = handed_on_;
  gathered_bytes_ = 0;
  flushing_since_ = first_gathered_;
  job_ = std::move(job);
  FlushJob* const given = job_.get();
  flusher_->start([given] {
    try {
      given->run();
    } catch (...) {
      given->error = std::current_exception();
    }
  });
}

void CommitGroup::rename_flushed() {
  if (renamed_end_ < flushed_end_ && renamed_end_ == sure_end_) renamed_since_ = flushing_since_;
  while (renamed_end_ < flushed_end_) {
    PendingFile& file = at(renamed_end_);
    if (!file.put_in_place()) {
      // Nothing of it is left, and no file behind it is renamed.
      fail_at(renamed_end_);
      flushed_end_ = renamed_end_;
      return;
    }
    // Counted before the note, which may find no memory: a run cut short
    // then notes it again and still tells of the file in place.
    noting_ = renamed_end_++;
    file.note_placed();
    noting_ = -1;
  }
}

bool CommitGroup::names_wait_for_next_flush() {
  for (long sequence = sure_end_; sequence < renamed_end_; ++sequence) {
    if (!at(sequence).names_kept_by_file_system_flush()) return false;
  }
  return true;
}

void CommitGroup::make_names_sure_here() {
  const long last = failed_at_ < 0 ? renamed_end_ : std::min(renamed_end_, failed_at_);
  if (last <= sure_end_) return;
  FlushJob names;
  for (long sequence = sure_end_; sequence < last; ++sequence) {
    names.names.push_back(&at(sequence));
  }
  const std::size_t sure = names.flush_directories();
  sure_end_ += static_cast<long>(sure);
  if (sure < names.names.size()) fail_at(sure_end_);
}

void CommitGroup::tell() {
  const long count = sure_end_ - told_end_;
  if (count == 0) return;
  files_.erase(files_.begin(), files_.begin() + count);
  told_end_ = sure_end_;
  untold_ += static_cast<int>(count);
  if (committing_ || !on_placed_) return;
  const int placed = untold_;
  untold_ = 0;
  on_placed_(placed);
}

void CommitGroup::advance(bool wait) {
  for (int round = 0;; ++round) {
    if (!settle_flush(wait)) return;
    // The names made sure are told before the next renames, so that an
    // ending signal held over them may end the run in between.
    tell();
    rename_flushed();
    // On a thread of their own, the next flush makes the names sure either
    // way, off the converting thread.
    if (failed_at_ >= 0 || (flushes_at_once_ && !names_wait_for_next_flush())) {
      make_names_sure_here();
      tell();
    }
    if (failed_at_ >= 0 || round == 1 || !time_to_flush()) return;
    start_flush();
    if (!flushes_at_once_) return;
  }
}

void CommitGroup::tick() {
  if (failed_at_ >= 0) return;
  if (job_ ? flusher_->finished() : time_to_flush()) advance(false);
}

void CommitGroup::throw_away_all() {
  for (const std::unique_ptr<PendingFile>& file : files_) file->discard();
  files_.clear();
  told_end_ = sure_end_ = renamed_end_ = flushed_end_ = flushing_end_ = handed_on_;
  failed_at_ = -1;
  gathered_bytes_ = 0;
}

WaitingOutcome CommitGroup::commit() {
  committing_ = true;
  // Every file is flushed and renamed, one flush after another, each making
  // sure the names renamed before it; the names of the last are made sure
  // by their directories.
  settle_flush(true);
  for (;;) {
    rename_flushed();
    if (failed_at_ >= 0 || handed_on_ == flushing_end_) break;
    start_flush();
    settle_flush(true);
  }
  make_names_sure_here();
  tell();
  committing_ = false;
  const WaitingOutcome outcome{untold_, failed_at_ >= 0};
  untold_ = 0;
  // After a failure the later files are thrown away as they stand.
  throw_away_all();
  return outcome;
}

WaitingOutcome CommitGroup::cut_short() {
  committing_ = true;
  try {
    try {
      settle_flush(true);
    } catch (...) {
      // The flush under way failed on its own thread: the renamed files'
      // names are left to their directories below.
    }
    if (noting_ >= told_end_) {
      try {
        at(noting_).note_placed();
      } catch (...) {
        // Told all the same; only the drive's listing misses it.
      }
    }
    noting_ = -1;
    make_names_sure_here();
    tell();
  } catch (...) {
    // Not even the memory for that: the rest stay untold.
  }
  committing_ = false;
  const WaitingOutcome outcome{untold_, failed_at_ >= 0};
  untold_ = 0;
  throw_away_all();
  return outcome;
}

}  // namespace host
