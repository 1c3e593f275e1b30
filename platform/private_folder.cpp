#include "platform/private_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace zelt {

namespace {
constexpr mode_t kPrivateFolderMode = 0700;
}  // namespace

int MakePrivateFolder(int parent, const std::string& name) {
  if (mkdirat(parent, name.c_str(), kPrivateFolderMode) != 0) return errno;
  // The umask may have taken the owner's bits too. The folder is changed
  // through a descriptor, so that nothing put in its place meanwhile is.
  UniqueFd folder(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return errno;
  if (fchmod(folder.get(), kPrivateFolderMode) != 0) return errno;
  return 0;
}

}  // namespace zelt
