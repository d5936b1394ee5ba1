// A fresh host directory for a test, removed with everything in it at the end.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  void make_dir(const std::string& name) const;
  void write(const std::string& name, const std::vector<unsigned char>& bytes) const;
  std::vector<unsigned char> read(const std::string& name) const;
  bool exists(const std::string& name) const;
  // The names in a directory of it, hidden ones included, sorted.
  std::vector<std::string> list(const std::string& name = "") const;

 private:
  std::string path_;
};

}  // namespace testing_support
