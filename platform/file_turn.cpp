#include "platform/file_turn.h"

#include <sys/file.h>

#include <cerrno>

namespace zelt {

int LockExclusively(int fd) {
  while (flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

void FileTurn::End() {
  if (fd_.get() < 0) return;
  flock(fd_.get(), LOCK_UN);
  fd_.Close();
}

}  // namespace zelt
