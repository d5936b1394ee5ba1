// The canonical paths of the 1989 files a run has written, so that a later
// file of the batch never replaces one. A batch names its 1989 files in the
// order the search gives, so each path almost always goes at the end: kept
// sorted in a deque, which grows without copying itself, a batch of 100,000
// returns holds its paths in about 3 MB (a short path is kept within its
// string) in place of a tree node for each.
#pragma once

#include <algorithm>
#include <deque>
#include <string>

namespace driver {

class WrittenPaths {
 public:
  bool contains(const std::string& path) const {
    return std::binary_search(paths_.begin(), paths_.end(), path);
  }
  void insert(const std::string& path) {
    if (paths_.empty() || paths_.back() < path) {
      paths_.push_back(path);
      return;
    }
    const auto at = std::lower_bound(paths_.begin(), paths_.end(), path);
    if (*at != path) paths_.insert(at, path);
  }
  void erase(const std::string& path) {
    const auto at = std::lower_bound(paths_.begin(), paths_.end(), path);
    if (at != paths_.end() && *at == path) paths_.erase(at);
  }

 private:
  std::deque<std::string> paths_;  // sorted
};

}  // namespace driver
