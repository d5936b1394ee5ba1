/*
 * Reads a descriptor through one buffer. Both head and underflow load it with fill, so bytes
 * looked at ahead stay in the get area and are the first the stream yields. A refill overwrites
 * the buffer, so a view from head must not be used once reading has gone past it.
 */
#include "tools/retfile/input_file.h"

#include <cerrno>
#include <cstring>
#include <istream>
#include <iterator>

#include "tools/retfile/system_files.h"

namespace retfile {
namespace {

constexpr std::size_t kPiece = 64 * 1024;

}  // namespace

std::unique_ptr<InputFile> InputFile::open(const std::string& path, std::string& error) {
  const int fd = path == "-" ? kStandardInput : open_for_reading(path);
  if (fd < 0 || (fd == kStandardInput && reads_a_directory(fd))) {
    error = std::strerror(fd < 0 ? errno : EISDIR);
    return nullptr;
  }
  return std::unique_ptr<InputFile>(new InputFile(fd));
}

InputFile::~InputFile() {
  if (fd_ != kStandardInput) close_file(fd_);
}

std::size_t InputFile::fill(std::size_t size) {
  buffer_.resize(size);
  std::size_t got = 0;
  // One read may give fewer bytes than asked, as from a pipe, so reading goes on. After a failure
  // the bytes already got are still delivered, and later fills give none.
  while (got < size && errno_ == 0) {
    const long long part = read_on(fd_, buffer_.data() + got, size - got);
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
