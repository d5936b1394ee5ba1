#include "host/file_streams.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "host/write_all.h"

namespace host {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;

// The temporary file of the output being written, for the signal handlers.
char active_temporary[PATH_MAX];
std::atomic<bool> has_active_temporary{false};

void set_active_temporary(const std::string& path) {
  if (path.size() >= sizeof active_temporary) return;
  has_active_temporary.store(false);
  std::memcpy(active_temporary, path.c_str(), path.size() + 1);
  has_active_temporary.store(true);
}

void clear_active_temporary() {
  has_active_temporary.store(false);
}

class FileInput final : public InputStream {
 public:
  // The buffers are not cleared first: only bytes read or written are used.
  explicit FileInput(int fd)
      : fd_(fd), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)) {}
  ~FileInput() override { ::close(fd_); }

  bool failed() const override { return failed_; }
  std::uint32_t tell() const override {
    return static_cast<std::uint32_t>(buffer_start_ +
                                      static_cast<std::uint64_t>(next_ - buffer_.get()));
  }

  bool seek(std::uint32_t position) override {
    // Within what is buffered, the buffer serves again.
    const std::uint64_t buffered = static_cast<std::uint64_t>(end_ - buffer_.get());
    if (end_ != nullptr && position >= buffer_start_ && position <= buffer_start_ + buffered) {
      next_ = buffer_.get() + (position - buffer_start_);
      return true;
    }
    if (::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) {
      failed_ = true;
      return false;
    }
    buffer_start_ = position;
    next_ = end_ = nullptr;
    at_end_ = false;
    return true;
  }

  std::optional<FileIdentity> identity() const override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return std::nullopt;
    return FileIdentity{
        static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::uint64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
        static_cast<std::int64_t>(info.st_mtim.tv_nsec)};
  }

 protected:
  std::size_t read_more(std::uint8_t* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      if (next_ == end_ && !fill()) break;
      const std::size_t take = std::min(size - done, static_cast<std::size_t>(end_ - next_));
      std::memcpy(data + done, next_, take);
      next_ += take;
      done += take;
    }
    return done;
  }

 private:
  bool fill() {
    if (failed_ || at_end_) return false;
    if (end_ != nullptr) buffer_start_ += static_cast<std::uint64_t>(end_ - buffer_.get());
    next_ = end_ = buffer_.get();
    for (;;) {
      const ssize_t got = ::read(fd_, buffer_.get(), kBufferSize);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        failed_ = true;
        return false;
      }
      if (got == 0) {
        at_end_ = true;
        return false;
      }
      end_ = buffer_.get() + got;
      return true;
    }
  }

  int fd_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  // The file position of the buffer's first byte.
  std::uint64_t buffer_start_ = 0;
  bool failed_ = false;
  bool at_end_ = false;
};

class FileOutput final : public OutputStream {
 public:
  FileOutput(int fd, std::string temporary, std::string final_path,
             std::function<void()> on_committed)
      : fd_(fd),
        temporary_(std::move(temporary)),
        final_(std::move(final_path)),
        on_committed_(std::move(on_committed)),
        buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)) {
    put_ = buffer_.get();
    limit_ = buffer_.get() + kBufferSize;
  }
  ~FileOutput() override { discard(); }

  bool commit() override {
    if (fd_ < 0) return false;
    // fdatasync puts the data and the size on the disk, all a return needs
    // to be read back whole, and leaves out timestamps.
    bool ok = !failed_ && flush() && ::fdatasync(fd_) == 0;
    ok = (::close(fd_) == 0) && ok;
    fd_ = -1;
    if (ok) ok = ::rename(temporary_.c_str(), final_.c_str()) == 0;
    if (!ok) {
      ::unlink(temporary_.c_str());
      clear_active_temporary();
      return false;
    }
    // The directory is not flushed: should the rename be lost in a crash,
    // the earlier file is still there whole, which is all that is promised.
    clear_active_temporary();
    if (on_committed_) on_committed_();
    return true;
  }

  void discard() override {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(temporary_.c_str());
    clear_active_temporary();
  }

 protected:
  bool write_more(const std::uint8_t* data, std::size_t size) override {
    if (failed_ || fd_ < 0 || !flush()) return false;
    if (size >= kBufferSize) {
      if (!write_all(fd_, data, size)) fail();
      return !failed_;
    }
    std::memcpy(put_, data, size);
    put_ += size;
    return true;
  }

 private:
  bool flush() {
    if (failed_) return false;
    const auto pending = static_cast<std::size_t>(put_ - buffer_.get());
    if (pending > 0 && !write_all(fd_, buffer_.get(), pending)) {
      fail();
      return false;
    }
    put_ = buffer_.get();
    return true;
  }

  // Once a write has failed, every later write comes here and is refused.
  void fail() {
    failed_ = true;
    put_ = limit_ = nullptr;
  }

  int fd_;
  std::string temporary_;
  std::string final_;
  std::function<void()> on_committed_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  bool failed_ = false;
};

// A run that was killed outright, or a power cut, leaves its temporary files
// behind. The first time a run writes into a directory it takes away those
// whose process is no longer running.
void remove_stale_temporaries(const std::string& dir) {
  static std::set<std::string> cleaned;
  if (!cleaned.insert(dir).second) return;
  const std::string suffix = ".tmp";
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    // .NAME.PID.tmp, as temporary_name makes it.
    if (name.size() <= 1 + suffix.size() || name[0] != '.' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    const std::string stem = name.substr(0, name.size() - suffix.size());
    const std::size_t dot = stem.rfind('.');
    const std::string digits = dot == std::string::npos ? "" : stem.substr(dot + 1);
    if (dot == 0 || digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const long pid = std::stol(digits);
    if (pid == static_cast<long>(::getpid())) continue;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      ::unlink((dir + name).c_str());
    }
  }
  ::closedir(listing);
}

}  // namespace

std::string temporary_name(const std::string& host_name, long pid) {
  return "." + host_name + "." + std::to_string(pid) + ".tmp";
}

std::unique_ptr<InputStream> open_host_input(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<FileInput>(fd);
}

std::unique_ptr<OutputStream> create_host_output(const std::string& host_dir,
                                                 const std::string& host_name,
                                                 std::optional<unsigned> replaced_mode,
                                                 std::function<void()> on_committed) {
  const std::string dir = host_dir.back() == '/' ? host_dir : host_dir + "/";
  static const long pid = static_cast<long>(::getpid());
  const std::string temporary = dir + temporary_name(host_name, pid);
  remove_stale_temporaries(dir);
  // Known to the signal handlers before it exists, so that an interrupt can
  // never leave it behind.
  set_active_temporary(temporary);
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(temporary.c_str(), kFlags, 0666);
  if (fd < 0 && errno == EEXIST) {
    // Left by an earlier run that had this same process id: not in use.
    ::unlink(temporary.c_str());
    fd = ::open(temporary.c_str(), kFlags, 0666);
  }
  if (fd < 0) {
    clear_active_temporary();
    return nullptr;
  }
  if (replaced_mode) ::fchmod(fd, static_cast<mode_t>(*replaced_mode));
  return std::make_unique<FileOutput>(fd, temporary, dir + host_name, std::move(on_committed));
}

void remove_active_temporary_file() {
  if (has_active_temporary.load()) ::unlink(active_temporary);
}

}  // namespace host
