#include "host/pc/write_all.h"

#include <io.h>
#include <windows.h>

#include <algorithm>

namespace host {

// Straight to the system: the C library's text mode would turn 0A into
// 0D 0A, and its console output has been seen to lose the escape byte.
bool write_all(int fd, const void* data, std::size_t size) {
  const intptr_t os_handle = ::_get_osfhandle(fd);
  if (os_handle == -1 || os_handle == -2) return false;
  const auto handle = reinterpret_cast<HANDLE>(os_handle);
  const auto* next = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, next, chunk, &written, nullptr) || written == 0) return false;
    next += written;
    size -= written;
  }
  return true;
}

}  // namespace host
