#include "tools/retfile/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <iterator>

namespace retfile {
namespace {

constexpr std::size_t kPiece = 64 * 1024;

}  // namespace

std::unique_ptr<InputFile> InputFile::open(const std::string& path, std::string& error) {
  int fd = 0;
  if (path != "-") {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error = std::strerror(errno);
      return nullptr;
    }
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    if (fd != 0) ::close(fd);
    error = std::strerror(EISDIR);
    return nullptr;
  }
  return std::unique_ptr<InputFile>(new InputFile(fd));
}

InputFile::~InputFile() {
  if (fd_ != 0) ::close(fd_);
}

std::size_t InputFile::fill(std::size_t size) {
  buffer_.resize(size);
  std::size_t got = 0;
  while (got < size && errno_ == 0) {
    const ssize_t part = ::read(fd_, buffer_.data() + got, size - got);
    if (part < 0 && errno == EINTR) continue;
    if (part < 0) errno_ = errno;
    if (part <= 0) break;
    got += static_cast<std::size_t>(part);
  }
  setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
  return got;
}

std::string_view InputFile::head(std::size_t size) {
  if (!head_read_) fill(size);
  head_read_ = true;
  return std::string_view(eback(), static_cast<std::size_t>(egptr() - eback()));
}

InputFile::int_type InputFile::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (fill(kPiece) == 0) return traits_type::eof();
  return traits_type::to_int_type(*gptr());
}

std::string InputFile::error() const {
  return errno_ == 0 ? std::string() : std::strerror(errno_);
}

}  // namespace retfile
