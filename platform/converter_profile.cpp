#include "platform/converter_profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_turn.h"
#include "platform/unique_fd.h"

namespace zelt {
namespace {

// Closing the descriptor ends the turn.
class FolderLock : public ConverterTurn {
 public:
  explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

}  // namespace

void PrivateConverterProfile::Refuse(const std::string& reason) {
  throw EConverterProfile("The converter's profile folder \"" + folder_ + "\" cannot be used: " + reason + ".");
}

int PrivateConverterProfile::OpenPrivateFolder() {
  // Another run may create it between this mkdir and the open: its folder is
  // checked like any other that was already there.
  const bool created = mkdir(folder_.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) Refuse("it cannot be created: " + SystemErrorText(errno));
  UniqueFd fd(open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int error = errno;
    // The reason only; the decision was the open's.
    struct stat st;
    if (lstat(folder_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) Refuse("it is a symbolic link");
    if (error == ENOTDIR) Refuse("it is not a folder");
    Refuse("it cannot be opened: " + SystemErrorText(error));
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) Refuse("it cannot be opened: " + SystemErrorText(errno));
  if (!S_ISDIR(st.st_mode)) Refuse("it is not a folder");
  if (st.st_uid != geteuid()) Refuse("it belongs to another user");
  // The umask may have taken bits that the converter needs.
  if (created && fchmod(fd.get(), 0700) != 0) Refuse("it cannot be made private: " + SystemErrorText(errno));
  if (!created && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) Refuse("users other than its owner may write to it");
  return fd.Release();
}

std::unique_ptr<ConverterTurn> PrivateConverterProfile::TakeTurn() {
  UniqueFd fd(OpenPrivateFolder());
  // No time limit of its own: the wait lasts as long as the user's conversion
  // before this one.
  if (const std::optional<std::string> reason = LockExclusively(fd.get())) Refuse(*reason);
  return std::make_unique<FolderLock>(std::move(fd));
}

}  // namespace zelt
