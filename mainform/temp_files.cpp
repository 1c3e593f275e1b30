#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include "mainform/printing.h"
#include "mainform/trailing_separator.h"
#include "platform/exceptions.h"
#include "platform/file_turn.h"
#include "platform/own_file.h"
#include "platform/private_entry.h"
#include "platform/unique_fd.h"

namespace zelt {
namespace {

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

[[noreturn]] void FailSave(const std::string& path, const std::string& reason) {
  throw EInOutError("Unable to write file \"" + path + "\": " + reason);
}

// The path rules split at "\" as at "/" (a document's PDF goes into the
// folder that they find), so both end a component here.
constexpr char kSeparators[] = "/\\";

// A job's file name must not lead the save out of the temporary folder.
bool HasParentComponent(const std::string& name) {
  size_t start = 0;
  for (;;) {
    size_t end = name.find_first_of(kSeparators, start);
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
  // converter's profile, whose files decide what the converter runs; and a
  // document named "..\x.doc" would have its PDF looked for, and printed,
  // outside the temporary folder.
  if (name.find('/') != std::string::npos) FailSave(path, "the name holds a folder separator");
  if (name.find('\\') != std::string::npos)
    FailSave(path, "the name holds a backslash, which counts as a folder separator");
}

// The attempts a save makes where the name changes hands between its steps
// (made, removed or replaced by another run); only a name that someone keeps
// changing on purpose uses them all.
constexpr int kSaveAttempts = 16;

// Gives the reason of an open that failed, in the save's words.
[[noreturn]] void FailOpen(const std::string& path, int error) {
  struct stat entry;
  // O_NOFOLLOW refuses a symbolic link in the last place of the path in the
  // same step that opens it, so no link can be slipped in between a test and
  // the open.
  if (error == ELOOP && lstat(path.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode))
    FailSave(path, "is a symbolic link");
  if (error == ENXIO && lstat(path.c_str(), &entry) == 0 && S_ISFIFO(entry.st_mode)) FailSave(path, "is a named pipe");
  FailSave(path, SystemErrorText(error));
}

// An entry that already bears the name, opened without changing it; -1 when
// there is none. Anyone may make entries in a shared temporary folder, so it
// is written into only when it is a regular file of the user's own with no
// other name: another user's file would stay theirs (to change before lpr
// reads it), and a second name would show the print elsewhere. The open does
// not wait, so that a named pipe or a device cannot hold the hidden program.
UniqueFd OpenExisting(const std::string& path) {
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return fd;
    FailOpen(path, errno);
  }
  struct stat entry;
  if (fstat(fd.get(), &entry) != 0) FailSave(path, SystemErrorText(errno));
  if (const auto reason = NotOwnRegularFile(entry)) FailSave(path, *reason);
  return fd;
}

// A file made for the name where nothing, of any kind (file, folder, link,
// pipe), bears it yet; -1 when something does.
UniqueFd CreateNew(const std::string& path) {
  UniqueFd fd(CreatePrivateFile(AT_FDCWD, path, O_WRONLY));
  if (fd.get() < 0 && errno != EEXIST) FailSave(path, SystemErrorText(errno));
  return fd;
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
  if (written == 0 && error != 0) FailSave(path, SystemErrorText(error));
  FailSave(path, "only " + std::to_string(written) + " of " + std::to_string(data.size()) +
                     " bytes could be written");
}

void WriteAndClose(UniqueFd fd, const std::string& path, ByteRange data) {
  WriteWhole(fd.get(), path, data);
  if (fd.Close() != 0) FailSave(path, SystemErrorText(errno));
}

// A descriptor of the turn's own, so that the turn can last after the file
// that it was taken through has been closed.
FileTurn TakeTurn(int fd, const std::string& path) {
  UniqueFd own(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (own.get() < 0) FailSave(path, SystemErrorText(errno));
  if (const std::optional<std::string> reason = LockExclusively(own.get())) FailSave(path, *reason);
  return FileTurn(std::move(own));
}

// While this run waited for its turn, the name may have come to bear another
// file (the user removed the old one, say): the turn on the old one is then
// no turn on the name.
bool StillBearsTheName(const std::string& path, int fd) {
  struct stat named, opened;
  return lstat(path.c_str(), &named) == 0 && fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
         named.st_ino == opened.st_ino;
}

// The spool file whose whole content the bytes are, if they are one.
const SpoolFile* WholeSpoolFile(ByteRange data) {
  const SpoolFile* file = data.file();
  return file && data.offset() == 0 && data.size() == file->Size() ? file : nullptr;
}

// The whole of a spool file can become the saved file itself, where no file
// bears the name yet; anywhere else (the name exists, even as a link, or lies
// on another file system) the bytes are copied as for any other save. Its
// turn is taken before it has the name, so no other run comes first.
std::optional<SavedFile> NameSpoolFile(const std::string& path, ByteRange data) {
  const SpoolFile* file = WholeSpoolFile(data);
  if (!file) return std::nullopt;
  FileTurn turn = TakeTurn(file->fd(), path);
  if (!file->LinkAs(path)) return std::nullopt;
  return SavedFile{path, std::move(turn)};
}

// The file that bears the name, or a new one, in this run's turn and emptied;
// the turn is taken before anything is changed, so that a run printing the
// file now reads its own bytes to the end.
std::optional<SavedFile> OpenInTurn(const std::string& path, UniqueFd& fd) {
  fd = OpenExisting(path);
  const bool created = fd.get() < 0;
  if (created) fd = CreateNew(path);
  if (fd.get() < 0) return std::nullopt;
  FileTurn turn = TakeTurn(fd.get(), path);
  if (!StillBearsTheName(path, fd.get())) return std::nullopt;
  // The new content is the user's private print, whoever could read the old.
  if (!created && fchmod(fd.get(), kPrivateFileMode) != 0) FailSave(path, SystemErrorText(errno));
  if (ftruncate(fd.get(), 0) != 0) FailSave(path, SystemErrorText(errno));
  return SavedFile{path, std::move(turn)};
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

SavedFile SaveToTempFileInTurn(const std::string& name, ByteRange data) {
  const std::string path = TempFolder() + name;
  CheckName(name, path);
  for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
    if (std::optional<SavedFile> saved = NameSpoolFile(path, data)) return std::move(*saved);
    UniqueFd fd(-1);
    if (std::optional<SavedFile> saved = OpenInTurn(path, fd)) {
      WriteAndClose(std::move(fd), path, data);
      return std::move(*saved);
    }
  }
  FailSave(path, "other programs keep making and removing files of that name");
}

std::string SaveToTempFile(const std::string& name, ByteRange data) { return SaveToTempFileInTurn(name, data).path; }

std::optional<std::string> SaveToNewTempFile(const std::string& name, ByteRange data) {
  std::string path = TempFolder() + name;
  CheckName(name, path);
  // Linking fails where the name exists, as creating the file does.
  if (const SpoolFile* file = WholeSpoolFile(data); file && file->LinkAs(path)) return path;
  UniqueFd fd = CreateNew(path);
  if (fd.get() < 0) return std::nullopt;
  WriteAndClose(std::move(fd), path, data);
  return path;
}

}  // namespace zelt
