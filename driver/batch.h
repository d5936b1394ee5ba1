// The whole run: start-up, the command line, then every matching 1988 return
// converted in turn. The result of the last one is the exit code.
#pragma once

#include "host/host.h"

namespace driver {

int run_convert(host::Drives& drives, host::Keyboard& keyboard, host::Screen& screen, int argc,
                char** argv);

}  // namespace driver
