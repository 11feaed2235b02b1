#pragma once

#include <cerrno>
#include <cstddef>
#include <string_view>

#include "base/system.h"

// Writes all of bytes to fd: a write that a signal interrupted is made again, and a short write is
// continued with the rest. On a descriptor that is switched to return at once (as a signal handler
// switches the console's, console/console.h WakeKeyRead), a write that finds no room waits until
// there is. Returns 0, or the errno of the write that failed (EIO for a write that took nothing).
inline int WriteWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = SysWrite(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      return EIO;
    } else if (errno == EAGAIN) {
      pollfd room = {fd, POLLOUT, 0};
      SysPoll(&room, 1, -1);
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}
