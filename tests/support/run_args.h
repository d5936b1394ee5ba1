// Runs the converter's whole run on the PC in memory with a command line.
#pragma once

#include <string>
#include <vector>

#include "driver/batch.h"
#include "host/memory/memory_machine.h"

namespace testing_support {

// argv as the program gets it: writable strings, the program's name first.
class Arguments {
 public:
  explicit Arguments(const std::vector<std::string>& args) {
    storage_.push_back(to_chars("CONVERT"));
    for (const std::string& a : args) storage_.push_back(to_chars(a));
    for (auto& s : storage_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(storage_.size()); }
  char** argv() { return pointers_.data(); }
  std::string operator[](std::size_t i) const { return storage_[i + 1].data(); }

 private:
  static std::vector<char> to_chars(const std::string& s) {
    std::vector<char> chars(s.begin(), s.end());
    chars.push_back('\0');
    return chars;
  }
  std::vector<std::vector<char>> storage_;
  std::vector<char*> pointers_;
};

inline int run_with(host::MemoryMachine& machine, const std::vector<std::string>& args) {
  Arguments arguments(args);
  return driver::run_convert(machine, machine, machine, arguments.argc(), arguments.argv());
}

}  // namespace testing_support
