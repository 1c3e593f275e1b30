#include "platform/spool_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/fd_io.h"
#include "platform/private_entry.h"

namespace zelt {
namespace {

// Larger writes make the page cache take larger pages, which were several
// times slower to fill where the memory had just been freed by deleting large
// files (measured on Linux 6.18 in a virtual machine: 256 KiB writes took
// 0.7 s for 256 MiB, 64 KiB writes 0.15 s). So no write is larger.
constexpr size_t kLargestWrite = 64 * 1024;
constexpr size_t kCopyBlockSize = kLargestWrite;

int CopyThroughMemory(int from, loff_t position, size_t size, int to, size_t& copied) {
  std::unique_ptr<char[]> block(new char[kCopyBlockSize]);
  while (copied < size) {
    const size_t wanted = std::min(kCopyBlockSize, size - copied);
    ssize_t got = pread(from, block.get(), wanted, position);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    size_t written = 0;
    const int error = WriteFully(to, block.get(), static_cast<size_t>(got), written);
    copied += written;
    if (error != 0) return error;
    position += got;
  }
  return 0;
}

// Refusals that only say the kernel cannot copy between these two files
// itself (other file systems, a device, an old kernel).
bool CannotCopyInKernel(int error) {
  return error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS;
}

}  // namespace

std::unique_ptr<SpoolFile> SpoolFile::Create(const std::string& folder) {
  // The system would stop reading the path at a NUL and use another folder.
  if (folder.find('\0') != std::string::npos) return nullptr;
  // It may be given a name and become a saved file: the user's private print,
  // whatever the umask.
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) return nullptr;
  if (fchmod(fd, kPrivateFileMode) != 0) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<SpoolFile>(new SpoolFile(fd));
}

SpoolFile::~SpoolFile() { close(fd_); }

bool SpoolFile::Append(const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd_, data, std::min(size, kLargestWrite));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    size_ += static_cast<uint64_t>(written);
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool SpoolFile::ReadAt(uint64_t offset, char* out, size_t size) const {
  while (size > 0) {
    ssize_t got = pread(fd_, out, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) errno = EIO;  // the file is shorter than it should be
    if (got <= 0) return false;
    out += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool SpoolFile::LinkAs(const std::string& path) const {
  if (named_ || path.find('\0') != std::string::npos) return false;
  // Linking an unnamed file by its descriptor itself (AT_EMPTY_PATH) needs a
  // privilege; through /proc it needs none.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
  named_ = true;
  return true;
}

int CopyFileRange(int from, uint64_t offset, size_t size, int to, size_t& copied) {
  copied = 0;
  loff_t position = static_cast<loff_t>(offset);
  while (copied < size) {
    ssize_t moved = copy_file_range(from, &position, to, nullptr, size - copied, 0);
    if (moved > 0) {
      copied += static_cast<size_t>(moved);
      continue;
    }
    if (moved == 0) return 0;
    if (errno == EINTR) continue;
    if (copied == 0 && CannotCopyInKernel(errno)) return CopyThroughMemory(from, position, size, to, copied);
    return errno;
  }
  return 0;
}

}  // namespace zelt
