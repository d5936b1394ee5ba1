// The command line: the options, their checks in order, the banner and the
// wait for the data disk, and the start of the search for 1988 returns.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "console/console.h"
#include "convert/convert_options.h"
#include "convert/outcome.h"
#include "host/host.h"

namespace driver {

struct Session {
  Session(host::Drives& pc_drives, host::Keyboard& pc_keyboard, host::Screen& screen)
      : drives(&pc_drives), keyboard(&pc_keyboard), console(screen) {}

  host::Drives* drives;
  host::Keyboard* keyboard;
  console::Console console;
  convert::ConvertOptions options;
  convert::PathBuffer default_dir{};
  convert::PathBuffer search_pattern{};
  // The search for the 1988 returns, and the name of its first match.
  std::unique_ptr<host::FileSearch> search;
  std::string first_found;
};

// Fills the options from the arguments after the program's name,
// upper-casing them in place, checks them, shows the banner and waits for a
// key unless quiet, and finds the first 1988 return. Returns nothing when the
// run goes on, or the exit code with which the run must end.
std::optional<convert::ExitCode> parse_options(Session& session, int argc, char** argv);

void show_usage(Session& session);

}  // namespace driver
