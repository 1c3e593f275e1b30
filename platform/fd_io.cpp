/*
 * Writes a buffer to a descriptor in a loop until every byte is out or a write fails.
 */
#include "platform/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace zelt {

int WriteFully(int fd, const char* data, size_t size, size_t& written) {
  written = 0;
  while (written < size) {
    const ssize_t count = write(fd, data + written, size - written);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return errno;
    // A write that takes nothing would loop for ever, so it is reported as a full device.
    if (count == 0) return ENOSPC;
    written += static_cast<size_t>(count);
  }
  return 0;
}

}  // namespace zelt
