// A return file held in memory, read through the converter's own stream.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "host/host.h"

namespace host {

// The whole file is the buffer. A read that reaches `fault_at`, when that
// lies inside the file, fails there, as at a bad sector of a disk.
class MemoryInput final : public InputStream {
 public:
  static constexpr std::size_t kNoFault = static_cast<std::size_t>(-1);

  explicit MemoryInput(const std::vector<std::uint8_t>& bytes, std::size_t fault_at = kNoFault)
      : bytes_(bytes), fault_at_(fault_at) {
    seek(0);
  }
  bool failed() const override { return failed_; }
  std::uint32_t tell() const override { return static_cast<std::uint32_t>(next_ - bytes_.data()); }
  bool seek(std::uint32_t position) override {
    // The bytes may have changed since the last seek, as a file on a disk
    // can between two reads.
    const std::size_t fault_at = std::min(fault_at_, bytes_.size());
    const std::size_t at = std::min<std::size_t>(position, bytes_.size());
    next_ = bytes_.data() + at;
    end_ = bytes_.data() + (at <= fault_at ? fault_at : bytes_.size());
    return true;
  }
  // A file in memory that a test changes between the passes shows it by its
  // size.
  std::optional<FileIdentity> identity() const override {
    FileIdentity identity;
    identity.size = bytes_.size();
    return identity;
  }

 protected:
  // Called only for more than is left before the end or the fault: what is
  // left is all there is.
  std::size_t read_more(std::uint8_t* data, std::size_t) override {
    const auto take = static_cast<std::size_t>(end_ - next_);
    if (take > 0) std::memcpy(data, next_, take);
    next_ = end_;
    if (next_ != bytes_.data() + bytes_.size()) failed_ = true;
    return take;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t fault_at_;
  bool failed_ = false;
};

}  // namespace host
