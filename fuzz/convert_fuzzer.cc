// The whole conversion of arbitrary bytes as a 1988 return, under both
// options: it refuses them or writes a well-formed 1989 return.
#include <cstdio>
#include <cstdlib>

#include "fuzz/properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Bytes input(data, data + size);
  for (char option : {'1', '2'}) {
    const std::string problem = fuzz::check_conversion(input, option);
    if (!problem.empty()) {
      std::fprintf(stderr, "option -%c: %s\n", option, problem.c_str());
      std::abort();
    }
  }
  return 0;
}
