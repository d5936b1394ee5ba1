// A search whose matches are listed when it starts: their names in order,
// and the place reached, kept by the search itself.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace host {

class ListedSearch final : public FileSearch {
 public:
  ListedSearch() = default;
  explicit ListedSearch(const std::vector<std::string>& names) {
    for (const std::string& name : names) add(name);
  }
  // The next match, after those added before it.
  void add(std::string_view name) {
    names_ += name;
    names_ += '\0';
  }
  std::optional<std::string> next() override {
    if (next_ >= names_.size()) return std::nullopt;
    const std::size_t end = names_.find('\0', next_);
    std::string name = names_.substr(next_, end - next_);
    next_ = end + 1;
    return name;
  }

 private:
  // The names one after another, each ended by a NUL, which no DOS name
  // holds: a search of 100,000 returns keeps 13 bytes a name.
  std::string names_;
  std::size_t next_ = 0;  // where the next name starts
};

}  // namespace host
