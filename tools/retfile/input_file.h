// A FILE that retfile reads: a path, or "-" for standard input, read as a
// stream whose first bytes can be looked at before it is read, and which
// keeps the system's reason when a read fails.
#pragma once

#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace retfile {

class InputFile : public std::streambuf {
 public:
  // Null, with `error` holding the system's reason, when `path` cannot be
  // opened or is a directory.
  static std::unique_ptr<InputFile> open(const std::string& path, std::string& error);
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // The first `size` bytes of the file, or all of a shorter one, read
  // ahead; only before anything else is read. Asked again, the same bytes.
  std::string_view head(std::size_t size);
  // The system's reason for the first failed read; empty while none failed.
  std::string error() const;
  bool is_standard_input() const { return fd_ == 0; }

 protected:
  int_type underflow() override;

 private:
  InputFile(int fd) : fd_(fd) {}
  std::size_t fill(std::size_t size);

  int fd_;
  int errno_ = 0;
  bool head_read_ = false;
  std::vector<char> buffer_;
};

}  // namespace retfile
