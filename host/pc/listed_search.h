// A search whose matches are listed when it starts: their names in order,
// and the place reached, kept by the search itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace host {

class ListedSearch final : public FileSearch {
 public:
  explicit ListedSearch(std::vector<std::string> names) : names_(std::move(names)) {}
  std::optional<std::string> next() override {
    if (next_ >= names_.size()) return std::nullopt;
    return names_[next_++];
  }

 private:
  std::vector<std::string> names_;
  std::size_t next_ = 0;
};

}  // namespace host
