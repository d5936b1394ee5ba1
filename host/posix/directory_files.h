// The host's directories as the drive map sees them, through the kernel's
// directory descriptors.
#pragma once

#include <memory>

#include "host/pc/drive_map.h"

namespace host {

std::unique_ptr<DirectoryFiles> host_directory_files();

}  // namespace host
