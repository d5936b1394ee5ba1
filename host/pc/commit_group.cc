#include "host/pc/commit_group.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace host {

struct CommitGroup::Waiting {
  std::unique_ptr<PendingFile> file;
  bool on_disk = false;
  bool failed = false;
};

CommitGroup::CommitGroup(GroupBounds bounds) : bounds_(bounds) {
  // The Linux host's signal handlers hold the names of at most this many.
  bounds_.files = std::clamp(bounds_.files, 1, kMaxGroupFiles);
}

CommitGroup::~CommitGroup() {
  throw_away_all();
}

void CommitGroup::add(std::unique_ptr<PendingFile> file, std::uint64_t bytes) {
  if (files_.empty()) first_added_ = std::chrono::steady_clock::now();
  files_.push_back(Waiting{std::move(file)});
  bytes_ += bytes;
  ++handed_on_;
}

bool CommitGroup::due() const {
  if (files_.empty()) return false;
  return static_cast<int>(files_.size()) >= bounds_.files || bytes_ >= bounds_.bytes ||
         std::chrono::steady_clock::now() - first_added_ >= bounds_.longest_wait;
}

// Whether every waiting file is on the file system of the first.
bool CommitGroup::on_one_file_system() const {
  const std::optional<DirectoryIdentity> first = files_.front().file->directory();
  if (!first) return false;
  for (const Waiting& waiting : files_) {
    const std::optional<DirectoryIdentity> directory = waiting.file->directory();
    if (!directory || directory->file_system != first->file_system) return false;
  }
  return true;
}

int CommitGroup::put_in_place_until_failure() {
  // Every flush before the first rename: the flushes of the group share
  // the disk's journal commits, which a rename in between would split. One
  // flush of the whole file system puts all the group's data on the disk at
  // once, where each file's own flush waits for the journal again; where it
  // fails, or could not tell, each file is flushed alone, which also says
  // which of them failed. A file behind a failure is thrown away unflushed.
  if (files_.empty() || files_.front().failed) return 0;
  if (files_.size() > 1 && on_one_file_system() && files_.front().file->flush_file_system()) {
    for (Waiting& waiting : files_) waiting.on_disk = !waiting.failed;
  }
  for (Waiting& waiting : files_) {
    if (!waiting.on_disk && !waiting.failed) {
      waiting.on_disk = waiting.file->flush_to_disk();
      waiting.failed = !waiting.on_disk;
    }
    if (waiting.failed) break;
  }
  std::size_t placed = 0;
  for (; placed < files_.size(); ++placed) {
    Waiting& waiting = files_[placed];
    if (waiting.failed) break;
    if (!waiting.file->put_in_place()) {
      waiting.failed = true;
      break;
    }
  }
  placed = flush_directories(placed);
  files_.erase(files_.begin(), files_.begin() + static_cast<std::ptrdiff_t>(placed));
  bytes_ = 0;
  first_added_ = std::chrono::steady_clock::now();
  return static_cast<int>(placed);
}

std::size_t CommitGroup::flush_directories(std::size_t placed) {
  // Each directory once, however many names it received.
  std::vector<DirectoryIdentity> flushed;
  for (std::size_t i = 0; i < placed; ++i) {
    if (const std::optional<DirectoryIdentity> directory = files_[i].file->directory()) {
      if (std::find(flushed.begin(), flushed.end(), *directory) != flushed.end()) continue;
      flushed.push_back(*directory);
    }
    if (!files_[i].file->flush_directory()) {
      // This is the first file named there: it is not sure to be in place,
      // nor is any after it, and from it on the group fails as at a failed
      // rename.
      files_[i].failed = true;
      return i;
    }
  }
  return placed;
}

void CommitGroup::throw_away_all() {
  for (Waiting& waiting : files_) waiting.file->discard();
  files_.clear();
  bytes_ = 0;
}

WaitingOutcome CommitGroup::commit() {
  WaitingOutcome outcome;
  outcome.placed = put_in_place_until_failure();
  outcome.failed = !files_.empty();
  // After a failure the later files are thrown away as they stand.
  throw_away_all();
  return outcome;
}

void CommitGroup::tick() {
  if (files_.empty() || files_.front().failed ||
      std::chrono::steady_clock::now() - first_added_ < bounds_.longest_wait) {
    return;
  }
  const int placed = put_in_place_until_failure();
  if (placed > 0 && on_placed_) on_placed_(placed);
}

}  // namespace host
