// One conversion on the PC in memory, with everything a conversion needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/console.h"
#include "convert/convert_return.h"
#include "host/memory/memory_machine.h"

namespace testing_support {

using Bytes = std::vector<std::uint8_t>;

struct Harness {
  convert::ExitCode run(const std::string& input = "C:\\MYTAX.R88",
                        const std::string& output = "C:\\MYTAX.R89") {
    return converter.convert({input.c_str(), true}, {output.c_str(), true});
  }

  // Converts `input` as C:\MYTAX.R88 under `option` and gives the 1989 file
  // (empty when none was written).
  Bytes convert(const Bytes& input, char option, convert::ExitCode* result = nullptr) {
    host.add_file("C:\\MYTAX.R88", input);
    host.remove_file("C:\\MYTAX.R89");
    options.option_level = option;
    const convert::ExitCode r = run();
    if (result != nullptr) *result = r;
    const host::MemoryFile* out = host.file("C:\\MYTAX.R89");
    return out == nullptr ? Bytes{} : out->bytes;
  }

  host::MemoryMachine host;
  console::Console console{host};
  convert::ConvertOptions options;
  convert::Converter converter{host, console, options};
};

}  // namespace testing_support
