#include "tools/retfile/replace_file.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "host/pc/buffered_streams.h"
#include "host/pc/write_all.h"
#include "tools/retfile/system_files.h"

namespace retfile {
namespace {

// A planted name is skipped, but a directory full of them must not hold
// the program for ever.
constexpr int kNameTries = 100;

constexpr std::size_t kBufferSize = 256 * 1024;

// The longest temporary name, with its terminating zero.
constexpr std::size_t kLongestTemporary = 4096;

// The temporary name of the file being built, for the handlers of an
// ending. It is filled before it is marked in use, so a handler never reads
// half of it.
char temporary_name[kLongestTemporary];
std::atomic<bool> temporary_in_use{false};

void take_the_temporary_away() {
  if (temporary_in_use.load()) remove_name(temporary_name);
}

// The file being built, read from its descriptor as a return is read.
class BuiltFileReader final : public host::FileReader {
 public:
  explicit BuiltFileReader(int fd) : fd_(fd) {}
  std::optional<std::size_t> read(std::uint8_t* data, std::size_t size) override {
    const long long got = read_at(fd_, data, size, position_);
    if (got < 0) return std::nullopt;
    position_ += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }
  bool seek(std::uint64_t position) override {
    position_ = position;
    return true;
  }
  // Nothing changes it while it is read.
  std::optional<host::FileIdentity> identity() const override { return host::FileIdentity{}; }

 private:
  int fd_;
  std::uint64_t position_ = 0;
};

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
  at_an_ending(take_the_temporary_away);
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
    const int fd = create_new(temporary);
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
  if (fd_ >= 0) close_file(fd_);
  if (temporary_in_use.load()) {
    remove_name(temporary_.c_str());
    temporary_in_use.store(false);
  }
}

std::unique_ptr<host::InputStream> NewFile::read_back() const {
  return host::buffered_input(std::make_unique<BuiltFileReader>(fd_));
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
  if (error_ == 0 && !write_at(fd_, data, size, offset)) fail(errno);
}

bool NewFile::place(Replacing replacing) {
  // The data is on the disk before the file takes the name, so that a power
  // cut leaves under it either the earlier file or the whole new one.
  int error = flush() ? 0 : errno;
  if (error == 0 && !flush_data(fd_)) error = errno;
  if (!close_file(fd_) && error == 0) error = errno;
  fd_ = -1;
  bool placed = false;
  if (error == 0) {
    placed = replacing == Replacing::existing_file ? rename_over(temporary_, path_)
                                                   : rename_if_free(temporary_, path_);
    if (!placed) error = errno;
  }
  if (placed) {
    temporary_in_use.store(false);
    if (!flush_names_beside(path_)) error = errno;
  }
  // The destructor takes away what is left of the temporary name.
  errno = error;
  return placed && error == 0;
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
