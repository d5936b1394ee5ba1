// The host this build runs on: Windows.
#pragma once

#include "host/win32/windows_host.h"

namespace host {
using NativeHost = WindowsHost;
using NativeDrives = WindowsDrives;
}  // namespace host
