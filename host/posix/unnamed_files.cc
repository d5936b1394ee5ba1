#include "host/posix/unnamed_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <new>
#include <system_error>

#include "host/posix/ending_signals.h"

namespace host {

UnnamedFiles::Directory::~Directory() {
  if (fd >= 0) ::close(fd);
}

UnnamedFiles::~UnnamedFiles() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
  drop_ready();
}

void UnnamedFiles::drop_ready() {
  // A file without a name is gone once closed.
  for (std::size_t i = 0; i < ready_count_; ++i) ::close(ready_[i]);
  ready_count_ = 0;
}

void UnnamedFiles::start_thread() {
  tried_thread_ = true;
  const EverySignalHeld held;
  // Without a thread (none left, or no memory for one) each file is made
  // where it is asked for, as before.
  try {
    thread_ = std::thread(&UnnamedFiles::run, this);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
}

int UnnamedFiles::take(int dir, const DirectoryIdentity& identity) {
  std::unique_lock lock(mutex_);
  if (!directory_ || !(directory_->identity == identity)) {
    drop_ready();
    wanted_ = false;
    // The thread may still be making a file in the directory before: it
    // holds that one until it is done, and then throws the file away.
    directory_ = std::make_shared<Directory>();
    directory_->fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    directory_->identity = identity;
    return -1;
  }
  if (!wanted_ && !directory_->refused && directory_->fd >= 0) {
    wanted_ = true;
    if (!tried_thread_) {
      lock.unlock();
      start_thread();
      lock.lock();
    }
  }
  const int fd = ready_count_ > 0 ? ready_[--ready_count_] : -1;
  // The thread is woken once half are taken, not for each, and then makes
  // all that are missing.
  if (ready_count_ <= kReady / 2) changed_.notify_one();
  return fd;
}

void UnnamedFiles::run() {
  // Named, so that whoever looks at the program's threads tells it apart.
  ::pthread_setname_np(::pthread_self(), kThreadName);
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || (wanted_ && ready_count_ < kReady); });
    if (stopping_) return;
    const std::shared_ptr<Directory> directory = directory_;
    lock.unlock();
    const int fd = ::openat(directory->fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    lock.lock();
    if (directory != directory_) {
      if (fd >= 0) ::close(fd);
    } else if (fd < 0) {
      // Refused (no room, no inodes, no descriptors left): the converting
      // thread makes its files there itself and tells why it cannot.
      directory->refused = true;
      wanted_ = false;
    } else {
      ready_[ready_count_++] = fd;
    }
  }
}

}  // namespace host
