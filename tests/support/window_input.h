// A 1988 return in memory read through a small window, for the tests and
// the fuzzers that hold the passes against any buffering.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "host/host.h"

namespace testing_support {

// A 1988 return whose stream buffers `window` bytes at a time, each window
// in a heap block of its own size, so that the sanitizers catch a read past
// what is buffered; records lie across every window's end in turn, and
// pass 1 reads most records one at a time, finding a place to cut at each.
class WindowInput final : public host::InputStream {
 public:
  WindowInput(const std::vector<std::uint8_t>& bytes, std::size_t window)
      : bytes_(bytes), window_(window) {
    seek(0);
  }
  bool failed() const override { return false; }
  std::uint32_t tell() const override { return static_cast<std::uint32_t>(at_ - (end_ - next_)); }
  bool seek(std::uint32_t position) override {
    at_ = std::min<std::size_t>(position, bytes_.size());
    fill();
    return true;
  }
  std::optional<host::FileIdentity> identity() const override {
    host::FileIdentity identity;
    identity.size = bytes_.size();
    return identity;
  }

 protected:
  std::size_t read_more(std::uint8_t* data, std::size_t size) override {
    std::size_t got = 0;
    while (got < size) {
      // The window may have been taken whole since the last read.
      if (next_ == end_) fill();
      if (next_ == end_) break;
      const std::size_t part = std::min(size - got, static_cast<std::size_t>(end_ - next_));
      std::memcpy(data + got, next_, part);
      next_ += part;
      got += part;
    }
    return got;
  }

 private:
  // The next window from the file's position on.
  void fill() {
    const std::size_t size = std::min(window_, bytes_.size() - at_);
    window_bytes_ = std::make_unique<std::uint8_t[]>(size);
    if (size > 0) std::memcpy(window_bytes_.get(), bytes_.data() + at_, size);
    at_ += size;
    next_ = window_bytes_.get();
    end_ = next_ + size;
  }

  const std::vector<std::uint8_t>& bytes_;
  std::size_t window_;
  std::size_t at_ = 0;  // the file's position past the window
  std::unique_ptr<std::uint8_t[]> window_bytes_;
};

}  // namespace testing_support
