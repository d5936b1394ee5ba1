// The host this build runs on: Linux.
#pragma once

#include "host/posix/linux_host.h"

namespace host {
using NativeHost = LinuxHost;
using NativeDrives = LinuxDrives;
}  // namespace host
