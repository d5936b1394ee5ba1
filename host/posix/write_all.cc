/*
 * Hands a whole buffer to a descriptor, going on after short writes and interrupted calls; on
 * false, part may already be out.
 */
#include "host/pc/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace host {

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd, next, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace host
