// Return files held in memory, for running the converter's own passes on
// bytes that are already read.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "host/host.h"

namespace host {

// The whole file is the buffer.
class MemoryInput final : public InputStream {
 public:
  explicit MemoryInput(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) { seek(0); }
  bool failed() const override { return false; }
  std::uint32_t tell() const override { return static_cast<std::uint32_t>(next_ - bytes_.data()); }
  bool seek(std::uint32_t position) override {
    next_ = bytes_.data() + std::min<std::size_t>(position, bytes_.size());
    end_ = bytes_.data() + bytes_.size();
    return true;
  }

 protected:
  // Called only for more than is left: what is left is all there is.
  std::size_t read_more(std::uint8_t* data, std::size_t) override {
    const auto take = static_cast<std::size_t>(end_ - next_);
    if (take > 0) std::memcpy(data, next_, take);
    next_ = end_;
    return take;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
};

class MemoryOutput final : public OutputStream {
 public:
  bool write_more(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  bool commit() override { return true; }
  void discard() override { bytes.clear(); }

  std::vector<std::uint8_t> bytes;
};

}  // namespace host
