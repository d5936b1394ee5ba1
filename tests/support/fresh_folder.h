// A folder of its own for a test or a fuzzer, below the system's folder for
// temporary files: its name is made only here, so that two runs at once never
// share one. Header only, for the fuzzers build without the test support.
#pragma once

#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace testing_support {

// A new folder named `prefix` and 12 random hex digits; nothing when none
// can be made.
inline std::optional<std::filesystem::path> fresh_folder(const std::string& prefix) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return std::nullopt;
  std::random_device device;
  std::uniform_int_distribution<int> digit(0, 15);
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = prefix;
    for (int i = 0; i < 12; ++i) name += "0123456789abcdef"[digit(device)];
    if (std::filesystem::create_directory(base / name, error)) return base / name;
  }
  return std::nullopt;
}

}  // namespace testing_support
