// Return files held in memory, for running the converter's own passes on
// bytes that are already read.
#pragma once

#include <cstring>
#include <vector>

#include "host/host.h"

namespace host {

class MemoryInput final : public InputStream {
 public:
  explicit MemoryInput(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  std::size_t read(std::uint8_t* data, std::size_t size) override {
    const std::size_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const std::size_t take = size < left ? size : left;
    if (take > 0) std::memcpy(data, bytes_.data() + position_, take);
    position_ += take;
    return take;
  }
  bool failed() const override { return false; }
  std::uint32_t tell() const override { return static_cast<std::uint32_t>(position_); }
  bool seek(std::uint32_t position) override {
    position_ = position;
    return true;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t position_ = 0;
};

class MemoryOutput final : public OutputStream {
 public:
  bool write(const std::uint8_t* data, std::size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  bool commit() override { return true; }
  void discard() override { bytes.clear(); }

  std::vector<std::uint8_t> bytes;
};

}  // namespace host
