// What the command line chose for the whole run.
#pragma once

#include <array>
#include <cstddef>

namespace convert {

// Every path and name lives in a 70-byte buffer: at most 69 characters.
constexpr std::size_t kPathBufferSize = 70;
using PathBuffer = std::array<char, kPathBufferSize>;

struct ConvertOptions {
  bool quiet = false;
  char option_level = '1';
  PathBuffer input_dir{};
  PathBuffer input_name{};
  PathBuffer output_dir{};
  PathBuffer output_name{};
};

}  // namespace convert
