#include "platform/own_file.h"

#include <unistd.h>

#include <cerrno>

#include "platform/exceptions.h"

namespace zelt {

std::optional<std::string> NotOwnRegularFile(const struct stat& entry) {
  if (S_ISLNK(entry.st_mode)) return "is a symbolic link";
  if (S_ISFIFO(entry.st_mode)) return "is a named pipe";
  if (S_ISDIR(entry.st_mode)) return "is a folder";
  if (!S_ISREG(entry.st_mode)) return "is not a regular file";
  if (entry.st_uid != geteuid()) return "belongs to another user";
  // A second name may lie anywhere on the file system (where hard links to
  // other users' files are allowed, anyone may make one): writing through this
  // name would change that file too, and printing it would print that file.
  if (entry.st_nlink != 1) return "the file has other names (hard links) too";
  return std::nullopt;
}

std::optional<std::string> NotOwnRegularFileAt(const std::string& path) {
  struct stat entry;
  if (lstat(path.c_str(), &entry) == 0) return NotOwnRegularFile(entry);
  if (errno == ENOENT) return std::nullopt;
  return SystemErrorText(errno);
}

}  // namespace zelt
