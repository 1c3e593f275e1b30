#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "mainform/printing.h"
#include "mainform/trailing_separator.h"
#include "platform/exceptions.h"

namespace zelt {
namespace {

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

[[noreturn]] void FailSave(const std::string& path, const std::string& reason) {
  throw EInOutError("Unable to write file \"" + path + "\": " + reason);
}

// A job's file name must not lead the save out of the temporary folder.
bool HasParentComponent(const std::string& name) {
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// Shows each NUL as "\0": a message, too, would end at the first one.
std::string VisibleNuls(const std::string& path) {
  std::string shown;
  for (char c : path) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
  return shown;
}

void CheckName(const std::string& name, const std::string& path) {
  // The system would stop reading the path at a NUL and write some other file.
  if (name.find('\0') != std::string::npos) FailSave(VisibleNuls(path), "the name holds a NUL byte");
  if (HasParentComponent(name)) FailSave(path, "refers outside the temporary folder");
}

// O_NOFOLLOW refuses a symbolic link in the last place of the path in the same
// step that opens it, so no link can be slipped in between a test and the open.
int OpenForWriting(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) return fd;
  int error = errno;
  struct stat entry;
  if (error == ELOOP && lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode))
    FailSave(path, "is a symbolic link");
  FailSave(path, SystemErrorText(error));
}

void WriteWhole(int fd, const std::string& path, std::string_view data) {
  if (data.empty()) return;
  ssize_t written = write(fd, data.data(), data.size());
  if (written == static_cast<ssize_t>(data.size())) return;
  int error = errno;
  close(fd);
  if (written < 0) FailSave(path, SystemErrorText(error));
  FailSave(path, "only " + std::to_string(written) + " of " + std::to_string(data.size()) +
                     " bytes could be written");
}

}  // namespace

std::string TempFolder() {
  std::string folder;
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
    folder = EnvironmentValue(name);
    if (!folder.empty()) break;
  }
  if (folder.empty()) return "/tmp/";
  return WithTrailingSeparator(folder);
}

std::string SaveToTempFile(const std::string& name, std::string_view data) {
  std::string path = TempFolder() + name;
  CheckName(name, path);
  int fd = OpenForWriting(path);
  WriteWhole(fd, path, data);
  if (close(fd) != 0) FailSave(path, SystemErrorText(errno));
  return path;
}

}  // namespace zelt
