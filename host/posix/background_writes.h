// The writes of a large new return, made on a thread of their own while the
// conversion goes on: the conversion only copies its bytes into one of a few
// chunks of memory, and the thread writes each full chunk to the file and
// starts the file's data for the disk a step at a time. The kernel's part of
// a write (taking pages for the file and copying into them) then no longer
// holds the conversion up.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace host {

class BackgroundWrites {
 public:
  // The chunks, each written in one call: 4 of 64 KiB took a return of 1 GB
  // in the same time as 4 of 1 MiB, measured side by side.
  static constexpr std::size_t kChunks = 4;
  static constexpr std::size_t kChunkSize = 64 * 1024;
  // The thread's name, as the system shows it.
  static constexpr const char* kThreadName = "return writes";

  // The chunks' memory, taken with malloc and given back with free.
  struct FreeChunks {
    void operator()(std::uint8_t* chunks) const { std::free(chunks); }
  };
  using Chunks = std::unique_ptr<std::uint8_t[], FreeChunks>;

  // The writes to `fd` from `offset` on, the bytes before it written
  // already; the data is started for the disk every `writeback_step`
  // bytes. Null when the chunks cannot be had or the system cannot start a
  // thread, and then the caller writes as it did. The thread takes none of
  // the program's signals.
  static std::unique_ptr<BackgroundWrites> start(int fd, std::uint64_t offset,
                                                 std::uint64_t writeback_step);
  BackgroundWrites(int fd, std::uint64_t offset, std::uint64_t writeback_step, Chunks chunks);
  ~BackgroundWrites();
  BackgroundWrites(const BackgroundWrites&) = delete;
  BackgroundWrites& operator=(const BackgroundWrites&) = delete;

  // Takes the bytes to be written, waiting while every chunk is full; false
  // once any write has failed.
  bool write(const std::uint8_t* data, std::size_t size);
  // Every byte taken is written and the thread has ended: false when any
  // write failed, with errno as that write left it. Once only; the
  // destructor calls it if nobody has.
  bool finish();

 private:
  void run();
  void hand_on_chunk();

  const int fd_;
  const std::uint64_t writeback_step_;
  std::uint64_t written_;         // the thread's: the file's size so far
  std::uint64_t writeback_from_;  // the thread's: where data not yet started begins
  Chunks chunks_;
  std::size_t sizes_[kChunks] = {};
  std::size_t filling_ = 0;  // how much of the chunk being filled is

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t handed_on_ = 0;  // chunks given to the thread, the next one being filled
  std::uint64_t done_ = 0;       // chunks the thread has written
  bool ending_ = false;
  std::atomic<bool> failed_{false};
  int error_ = 0;  // the failed write's errno, set before failed_
  bool finished_ = false;
  std::thread thread_;  // last: it starts once the rest is ready
};

}  // namespace host
