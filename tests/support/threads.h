// The threads of the test's own process, as Linux shows them under /proc.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace testing_support {

// The thread ids of the process's threads that go by `name`.
inline std::vector<std::string> threads_named(const std::string& name) {
  std::vector<std::string> threads;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return threads;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string shown;
    if (std::getline(comm, shown) && shown == name) threads.emplace_back(entry->d_name);
  }
  ::closedir(tasks);
  return threads;
}

// The signals a thread holds, from the "SigBlk:" line of its status.
inline std::uint64_t held_signals(const std::string& thread) {
  std::ifstream status("/proc/self/task/" + thread + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

inline bool holds(std::uint64_t held, int signal) {
  return (held >> (signal - 1) & 1) != 0;
}

}  // namespace testing_support
