#include "platform/private_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace zelt {

int MakePrivateFolder(int parent, const std::string& name) {
  if (mkdirat(parent, name.c_str(), kPrivateFolderMode) != 0) return errno;
  // The umask may have taken the owner's bits too. The folder is changed
  // through a descriptor, so that nothing put in its place meanwhile is.
  UniqueFd folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return errno;
  if (fchmod(folder.get(), kPrivateFolderMode) != 0) return errno;
  return 0;
}

int CreatePrivateFile(int parent, const std::string& name, int flags) {
  const int fd = openat(parent, name.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
  // The umask may have taken the owner's bits too.
  if (fd < 0 || fchmod(fd, kPrivateFileMode) == 0) return fd;
  const int error = errno;
  close(fd);
  unlinkat(parent, name.c_str(), 0);
  errno = error;
  return -1;
}

}  // namespace zelt
