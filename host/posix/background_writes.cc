#include "host/posix/background_writes.h"

#include <fcntl.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "host/pc/write_all.h"
#include "host/posix/ending_signals.h"

namespace host {

std::unique_ptr<BackgroundWrites> BackgroundWrites::start(int fd, std::uint64_t offset,
                                                          std::uint64_t writeback_step) {
  // The chunks come from malloc, not new: should they not fit, the file is
  // written in place, and the program's reserve for memory that runs out
  // is still there.
  Chunks chunks(static_cast<std::uint8_t*>(std::malloc(kChunks * kChunkSize)));
  if (!chunks) return nullptr;
  auto writes = std::make_unique<BackgroundWrites>(fd, offset, writeback_step, std::move(chunks));
  // The thread starts with every signal held, so that each reaches the
  // program's own thread, whose handlers and held signals stand as they
  // are.
  const EverySignalHeld held;
  try {
    writes->thread_ = std::thread(&BackgroundWrites::run, writes.get());
  } catch (const std::system_error&) {
    writes.reset();
  }
  return writes;
}

BackgroundWrites::BackgroundWrites(int fd, std::uint64_t offset, std::uint64_t writeback_step,
                                   Chunks chunks)
    : fd_(fd),
      writeback_step_(writeback_step),
      written_(offset),
      writeback_from_(offset),
      chunks_(std::move(chunks)) {}

BackgroundWrites::~BackgroundWrites() {
  if (!finished_) finish();
}

bool BackgroundWrites::write(const std::uint8_t* data, std::size_t size) {
  while (size > 0 && !failed_.load(std::memory_order_acquire)) {
    if (filling_ == 0) {
      // The chunk to fill is free once the thread has written what it held.
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return handed_on_ - done_ < kChunks; });
    }
    std::uint8_t* const chunk = chunks_.get() + (handed_on_ % kChunks) * kChunkSize;
    const std::size_t take = std::min(size, kChunkSize - filling_);
    std::memcpy(chunk + filling_, data, take);
    filling_ += take;
    data += take;
    size -= take;
    if (filling_ == kChunkSize) hand_on_chunk();
  }
  return !failed_.load(std::memory_order_acquire);
}

void BackgroundWrites::hand_on_chunk() {
  const std::lock_guard lock(mutex_);
  sizes_[handed_on_ % kChunks] = filling_;
  ++handed_on_;
  filling_ = 0;
  changed_.notify_all();
}

bool BackgroundWrites::finish() {
  finished_ = true;
  if (filling_ > 0) hand_on_chunk();
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  if (!failed_.load(std::memory_order_acquire)) return true;
  errno = error_;
  return false;
}

void BackgroundWrites::run() {
  // Named, so that whoever looks at the program's threads tells it apart.
  ::pthread_setname_np(::pthread_self(), kThreadName);
  for (;;) {
    std::uint64_t next = 0;
    std::size_t size = 0;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return done_ < handed_on_ || ending_; });
      if (done_ == handed_on_) return;
      next = done_;
      size = sizes_[next % kChunks];
    }
    // After a failure the chunks are only taken, so that the writer never
    // waits for a chunk that is not written.
    if (!failed_.load(std::memory_order_relaxed)) {
      if (write_all(fd_, chunks_.get() + (next % kChunks) * kChunkSize, size)) {
        written_ += size;
        if (written_ - writeback_from_ >= writeback_step_) {
          ::sync_file_range(fd_, static_cast<off_t>(writeback_from_),
                            static_cast<off_t>(written_ - writeback_from_), SYNC_FILE_RANGE_WRITE);
          writeback_from_ = written_;
        }
      } else {
        error_ = errno;
        failed_.store(true, std::memory_order_release);
      }
    }
    const std::lock_guard lock(mutex_);
    ++done_;
    changed_.notify_all();
  }
}

}  // namespace host
