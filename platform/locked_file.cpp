#include "platform/locked_file.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/exceptions.h"
#include "platform/private_entry.h"
#include "platform/fd_io.h"

namespace zelt {

namespace {

// A writer renames between a reader's open and its lock only rarely; a path
// that keeps changing under the reader is reported like any other failure.
constexpr int kMaxOpenAttempts = 16;

std::string ReasonOf(int err) {
  return err == EWOULDBLOCK ? "Another run of the program is using the file." : SystemErrorText(err);
}

[[noreturn]] void FailToOpen(const std::string& path, int err) {
  throw EInOutError("Unable to open file \"" + path + "\"", ReasonOf(err));
}

[[noreturn]] void FailToCreate(const std::string& path, int err) {
  throw EInOutError("Unable to create file \"" + path + "\"", ReasonOf(err));
}

bool PathNamesFile(const std::string& path, int fd) {
  struct stat byPath, byFd;
  return stat(path.c_str(), &byPath) == 0 && fstat(fd, &byFd) == 0 && byPath.st_dev == byFd.st_dev &&
         byPath.st_ino == byFd.st_ino;
}

bool IsRegularFile(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool ReadAll(int fd, std::string& content) {
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    content.append(buffer, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, const std::string& content) {
  size_t written = 0;
  const int error = WriteFully(fd, content.data(), content.size(), written);
  if (error != 0) errno = error;
  return error == 0;
}

// The new file that replaces an old one keeps its owner (a run as root must
// not take a user's file) and the owner's permissions; what group and others
// were allowed (an older run's file made under umask 022) is not carried over.
bool TakeOverOwnerAndMode(int fd, const struct stat& old) {
  if (fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Only root may give a file away; anyone else keeps the file as their own.
  }
  return fchmod(fd, old.st_mode & S_IRWXU) == 0;
}

// The file may hold a password in plain text: what the run writes is the
// owner's alone, whatever the umask.
bool GivePrivateOrOldMode(int fd, bool replacing, const struct stat& old) {
  return replacing ? TakeOverOwnerAndMode(fd, old) : fchmod(fd, kPrivateFileMode) == 0;
}

// The file that the rename must replace: through a symbolic link, its target,
// so that the link itself stays.
std::string ResolvedPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string result = resolved;
  std::free(resolved);
  return result;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// With no old file to lock, another run may have created one meanwhile; it
// wins, and this change fails rather than silently overwriting it.
bool MoveIntoPlace(const std::string& temp, const std::string& target, bool replacing) {
  if (replacing) return rename(temp.c_str(), target.c_str()) == 0;
  if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  // A file system without no-replace renames: the plain rename is the best left.
  return errno == EINVAL && rename(temp.c_str(), target.c_str()) == 0;
}

// The rename itself is on disk only once the folder is.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

LockedFile::~LockedFile() { Release(); }

void LockedFile::Release() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool LockedFile::Read(const std::string& path, std::string& content) {
  Release();
  path_ = path;
  content.clear();
  for (int attempt = 0; attempt < kMaxOpenAttempts; ++attempt) {
    // Non-blocking, so that a FIFO in the file's place cannot hang the run.
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return false;
      FailToOpen(path_, errno);
    }
    if (!IsRegularFile(fd_)) {
      Release();
      FailToOpen(path_, EISDIR);
    }
    if (flock(fd_, LOCK_SH | LOCK_NB) != 0) {
      const int err = errno;
      Release();
      FailToOpen(path_, err);
    }
    if (PathNamesFile(path_, fd_)) {
      if (ReadAll(fd_, content)) return true;
      const int err = errno;
      Release();
      FailToOpen(path_, err);
    }
    Release();  // replaced between open and lock: the new file is the one to read
  }
  FailToOpen(path_, EWOULDBLOCK);
}

void LockedFile::Replace(const std::string& content) {
  if (path_.empty()) FailToCreate(path_, ENOENT);
  const bool replacing = fd_ >= 0;
  struct stat old = {};
  if (replacing &&
      (flock(fd_, LOCK_EX | LOCK_NB) != 0 || !PathNamesFile(path_, fd_) || fstat(fd_, &old) != 0)) {
    Release();
    FailToCreate(path_, EWOULDBLOCK);
  }
  const std::string target = replacing ? ResolvedPath(path_) : path_;
  std::string temp = target + ".XXXXXX";
  const int fd = g_mkstemp_full(temp.data(), O_WRONLY | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) {
    const int err = errno;
    Release();
    FailToCreate(path_, err);
  }
  errno = 0;
  bool complete = GivePrivateOrOldMode(fd, replacing, old) && WriteAll(fd, content) && fsync(fd) == 0;
  complete = close(fd) == 0 && complete;
  complete = complete && MoveIntoPlace(temp, target, replacing);
  const int err = errno ? errno : EIO;
  Release();
  if (!complete) {
    unlink(temp.c_str());
    FailToCreate(path_, err);
  }
  SyncFolder(FolderOf(target));
}

}  // namespace zelt
