#include "host/pc/write_all.h"

#include <windows.h>

#include <algorithm>
#include <atomic>

#include "host/win32/descriptor_handle.h"
#include "host/win32/error_lines.h"

namespace host {
namespace {

std::atomic<bool> return_at_error_line_feeds_on{false};

bool write_handle(HANDLE handle, const char* next, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, next, chunk, &written, nullptr) || written == 0) return false;
    next += written;
    size -= written;
  }
  return true;
}

// Through a buffer on the stack, as a signal handler may write too.
bool write_with_returns(HANDLE handle, const char* next, std::size_t size) {
  char buffer[512];
  std::size_t used = 0;
  for (; size > 0; ++next, --size) {
    if (used + 2 > sizeof buffer) {
      if (!write_handle(handle, buffer, used)) return false;
      used = 0;
    }
    if (*next == '\n') buffer[used++] = '\r';
    buffer[used++] = *next;
  }
  return write_handle(handle, buffer, used);
}

}  // namespace

void return_at_error_line_feeds(bool on) {
  return_at_error_line_feeds_on.store(on);
}

// Straight to the system: the C library's text mode would turn 0A into
// 0D 0A, and its console output has been seen to lose the escape byte.
bool write_all(int fd, const void* data, std::size_t size) {
  const HANDLE handle = handle_of_descriptor(fd);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const auto* bytes = static_cast<const char*>(data);
  if (fd == 2 && return_at_error_line_feeds_on.load()) {
    return write_with_returns(handle, bytes, size);
  }
  return write_handle(handle, bytes, size);
}

}  // namespace host
