#include "tools/retfile/replace_file.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>

#include "host/pc/write_all.h"
#include "host/posix/ending_signals.h"

namespace retfile {
namespace {

// A planted name is skipped, but a directory full of them must not hold
// the program for ever.
constexpr int kNameTries = 100;

constexpr std::size_t kBufferSize = 256 * 1024;

// The temporary name of the file being built, for the signal handlers. It
// is filled before it is marked in use, so a handler never reads half of it.
char temporary_name[PATH_MAX];
std::atomic<bool> temporary_in_use{false};

void on_ending_signal(int signal_number) {
  if (temporary_in_use.load()) ::unlink(temporary_name);
  // The handler was reset to the default on entry: raised again, the
  // signal ends the program as it would have.
  std::raise(signal_number);
}

void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  // Its own faults among them, so that even then no temporary is left; and
  // a reader of standard output that goes away.
  host::catch_ending_signals(on_ending_signal, {SIGPIPE});
  // A file-size limit makes the write fail, and the file gets its message.
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

std::string random_suffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kLetters) - 2);
  std::string suffix = ".retfile-";
  for (int i = 0; i < 12; ++i) suffix.push_back(kLetters[pick(device)]);
  return suffix;
}

std::unique_ptr<NewFile> NewFile::create(const std::string& path,
                                         const std::function<std::string()>& suffix) {
  install_signal_handlers();
  // One file is built at a time; its name must fit where the handlers find it.
  if (temporary_in_use.load()) {
    errno = EBUSY;
    return nullptr;
  }
  for (int tries = 0; tries < kNameTries; ++tries) {
    const std::string temporary = path + suffix();
    if (temporary.size() >= sizeof temporary_name) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
    std::memcpy(temporary_name, temporary.c_str(), temporary.size() + 1);
    // Known to the handlers before it exists.
    temporary_in_use.store(true);
    const int fd =
        ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return std::unique_ptr<NewFile>(new NewFile(path, temporary, fd));
    const int error = errno;
    temporary_in_use.store(false);
    errno = error;
    if (error != EEXIST) return nullptr;
  }
  return nullptr;
}

NewFile::NewFile(std::string path, std::string temporary, int fd)
    : path_(std::move(path)), temporary_(std::move(temporary)), fd_(fd) {
  buffer_.reserve(kBufferSize);
}

NewFile::~NewFile() {
  if (fd_ >= 0) ::close(fd_);
  if (temporary_in_use.load()) {
    ::unlink(temporary_.c_str());
    temporary_in_use.store(false);
  }
}

void NewFile::fail(int error) {
  if (error_ == 0) error_ = error;
}

bool NewFile::flush() {
  if (!buffer_.empty() && error_ == 0 && !host::write_all(fd_, buffer_.data(), buffer_.size())) {
    fail(errno);
  }
  buffer_.clear();
  errno = error_;
  return error_ == 0;
}

void NewFile::append(const std::uint8_t* data, std::size_t size) {
  size_ += size;
  if (buffer_.size() + size > kBufferSize) flush();
  if (size >= kBufferSize) {
    if (error_ == 0 && !host::write_all(fd_, data, size)) fail(errno);
    return;
  }
  buffer_.insert(buffer_.end(), data, data + size);
}

void NewFile::rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  flush();
  std::size_t done = 0;
  while (error_ == 0 && done < size) {
    const ssize_t written =
        ::pwrite(fd_, data + done, size - done, static_cast<off_t>(offset + done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      fail(written < 0 ? errno : EIO);
      break;
    }
    done += static_cast<std::size_t>(written);
  }
}

bool NewFile::place(Replacing replacing) {
  int error = flush() ? 0 : errno;
  if (::close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  bool placed = false;
  if (error == 0) {
    // A new name is given by a link, which fails when the name is taken.
    placed = replacing == Replacing::existing_file
                 ? std::rename(temporary_.c_str(), path_.c_str()) == 0
                 : ::link(temporary_.c_str(), path_.c_str()) == 0;
    if (!placed) error = errno;
  }
  if (placed && replacing == Replacing::existing_file) temporary_in_use.store(false);
  // The destructor takes away what is left of the temporary name.
  errno = error;
  return placed;
}

bool replace_file(const std::string& path, const Bytes& bytes,
                  const std::function<std::string()>& suffix, Replacing replacing) {
  std::unique_ptr<NewFile> file = NewFile::create(path, suffix);
  if (!file) return false;
  file->append(bytes.data(), bytes.size());
  const bool placed = file->place(replacing);
  const int error = errno;
  file.reset();
  errno = error;
  return placed;
}

}  // namespace retfile
