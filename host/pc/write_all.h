// Writing a whole buffer to a file descriptor, for return files and for the
// screen alike. Each host implements it with its own system's calls.
#pragma once

#include <cstddef>

namespace host {

// Writes all `size` bytes, going on after a partial or interrupted write;
// false when the system takes no more. Safe to call from a signal handler.
bool write_all(int fd, const void* data, std::size_t size);

}  // namespace host
