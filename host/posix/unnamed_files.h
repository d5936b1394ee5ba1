// New files without a name, made ahead on a thread of their own, for a batch
// that writes its new returns one after another into one directory. Where
// the file system keeps no journal, ext4 passes over every inode freed in
// the last minute (in the last six, while its block is not yet written)
// before it gives out a new one, and more slowly still while a flush runs;
// after a batch's earlier outputs were deleted, making each new file then
// took more of the converting thread than converting the return. Made here,
// that time overlaps the conversion.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "host/pc/buffered_streams.h"

namespace host {

class UnnamedFiles {
 public:
  // How many files wait ready, each holding a descriptor: enough for a run
  // of small returns that convert faster than files are made. On 2,000
  // amount-heavy returns, 8, 32 and 64 took 0.304, 0.254 and 0.251 s,
  // side by side in eight rounds.
  static constexpr std::size_t kReady = 32;
  // Descriptors held besides the files that wait: the directory's own.
  static constexpr std::size_t kDescriptors = kReady + 1;
  // The thread's name, as the system shows it.
  static constexpr const char* kThreadName = "new files";

  UnnamedFiles() = default;
  ~UnnamedFiles();
  UnnamedFiles(const UnnamedFiles&) = delete;
  UnnamedFiles& operator=(const UnnamedFiles&) = delete;

  // A new file without a name (O_TMPFILE, open for writing only, closed on
  // exec, of the mode the process would give it now) made in the directory
  // open as `dir`, whose identity is `identity`; -1 when none is ready, and
  // then the caller makes it. The first asking for a directory gets none:
  // from the second on, the thread keeps files ready there, and any it
  // made for another directory are taken away. Where the thread cannot be
  // started, or the directory refuses a file, none is ever ready there and
  // the caller meets the refusal itself. The thread takes no signal.
  int take(int dir, const DirectoryIdentity& identity);

 private:
  // The directory files are made in, held by a descriptor of its own for
  // as long as the thread may use it.
  struct Directory {
    int fd = -1;
    DirectoryIdentity identity;
    bool refused = false;  // a file made there failed
    ~Directory();
  };

  void start_thread();
  void run();
  void drop_ready();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<Directory> directory_;  // where files are wanted
  bool wanted_ = false;                   // asked of twice, and refused nothing
  int ready_[kReady] = {};
  std::size_t ready_count_ = 0;
  bool stopping_ = false;
  bool tried_thread_ = false;
  std::thread thread_;
};

}  // namespace host
