// retfile make on arbitrary text: refused whole, or built so that its dump
// builds the same bytes; and the same input as a return file, whose dump
// makes it again byte for byte.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string problem =
      fuzz::check_return_text(std::string(reinterpret_cast<const char*>(data), size));
  if (problem.empty()) problem = fuzz::check_dump_round_trip(fuzz::Bytes(data, data + size));
  if (!problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
