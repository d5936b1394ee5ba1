// The system's handle behind a descriptor of the C library (0, 1 and 2 the
// standard streams), found in one place for every caller.
#pragma once

#include <io.h>
#include <windows.h>

#include <cstdint>

namespace host {

// INVALID_HANDLE_VALUE when the descriptor is not open (-1) or has no
// stream behind it (-2).
inline HANDLE handle_of_descriptor(int fd) {
  const std::intptr_t os_handle = ::_get_osfhandle(fd);
  if (os_handle == -1 || os_handle == -2) return INVALID_HANDLE_VALUE;
  // The C library keeps each handle as an integer: this cast is the way
  // back, not a pointer made up from a number.
  return reinterpret_cast<HANDLE>(os_handle);  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace host
