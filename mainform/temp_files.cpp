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
  // A job names one file in the temporary folder itself. A name with a folder
  // in it would write into whatever folder already lies below it, such as the
  // converter's profile, whose files decide what the converter runs.
  if (name.find('/') != std::string::npos) FailSave(path, "the name holds a folder separator");
}

// O_NOFOLLOW refuses a symbolic link in the last place of the path in the same
// step that opens it, so no link can be slipped in between a test and the open.
// A named pipe put in place of the file (anyone may make one in a shared
// temporary folder) would hold the hidden program until someone reads it, so
// the open does not wait and a pipe is refused like a link.
int OpenForWriting(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  struct stat entry;
  if (fd >= 0) {
    if (fstat(fd, &entry) == 0 && S_ISFIFO(entry.st_mode)) {
      close(fd);
      FailSave(path, "is a named pipe");
    }
    return fd;
  }
  int error = errno;
  if (error == ELOOP && lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode))
    FailSave(path, "is a symbolic link");
  if (error == ENXIO && lstat(path.c_str(), &entry) == 0 && S_ISFIFO(entry.st_mode)) FailSave(path, "is a named pipe");
  FailSave(path, SystemErrorText(error));
}

// For a name that must be new: nothing that already bears it, of any kind
// (file, folder, link, pipe), is opened or changed. -1 when the name is taken.
int CreateNew(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0 || errno == EEXIST) return fd;
  FailSave(path, SystemErrorText(errno));
}

// One write request for bytes in memory, a copy inside the kernel for bytes
// in a spool file; either way a save that stores fewer bytes than it was
// given has failed.
void WriteWhole(int fd, const std::string& path, ByteRange data) {
  if (data.empty()) return;
  size_t written = 0;
  int error = 0;
  if (const SpoolFile* file = data.file()) {
    error = CopyFileRange(file->fd(), data.offset(), data.size(), fd, written);
  } else {
    ssize_t count = write(fd, data.memory().data(), data.size());
    if (count < 0) error = errno;
    else written = static_cast<size_t>(count);
  }
  if (written == data.size()) return;
  close(fd);
  if (written == 0 && error != 0) FailSave(path, SystemErrorText(error));
  FailSave(path, "only " + std::to_string(written) + " of " + std::to_string(data.size()) +
                     " bytes could be written");
}

// The whole of a spool file can become the saved file itself, where no file
// bears the name yet; anywhere else (the name exists, even as a link, or lies
// on another file system) the bytes are copied as for any other save.
bool NameSpoolFile(const std::string& path, ByteRange data) {
  const SpoolFile* file = data.file();
  return file && data.offset() == 0 && data.size() == file->Size() && file->LinkAs(path);
}

void WriteAndClose(int fd, const std::string& path, ByteRange data) {
  WriteWhole(fd, path, data);
  if (close(fd) != 0) FailSave(path, SystemErrorText(errno));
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

std::string SaveToTempFile(const std::string& name, ByteRange data) {
  std::string path = TempFolder() + name;
  CheckName(name, path);
  if (NameSpoolFile(path, data)) return path;
  WriteAndClose(OpenForWriting(path), path, data);
  return path;
}

std::optional<std::string> SaveToNewTempFile(const std::string& name, ByteRange data) {
  std::string path = TempFolder() + name;
  CheckName(name, path);
  // Linking fails where the name exists, as creating the file does.
  if (NameSpoolFile(path, data)) return path;
  const int fd = CreateNew(path);
  if (fd < 0) return std::nullopt;
  WriteAndClose(fd, path, data);
  return path;
}

}  // namespace zelt
