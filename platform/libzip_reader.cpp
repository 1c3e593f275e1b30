#include "platform/libzip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/exceptions.h"
#include "platform/fd_io.h"
#include "platform/private_entry.h"
#include "platform/unique_fd.h"
#include "platform/zip_entry_name.h"

namespace zelt {
namespace {

// libzip's own words for one of its error codes; for codes of the system kind
// the operating system's cause follows them ("Write error: No space left on device").
std::string LibzipText(int code, int systemError = 0) {
  zip_error_t error;
  zip_error_init(&error);
  zip_error_set(&error, code, systemError);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

struct EntryInfo {
  zip_uint64_t index;
  std::string name;
  zip_uint64_t size;
  bool folder;
};

bool IsSymbolicLink(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  // Archivers on Unix and macOS keep the file's mode in the upper half.
  const mode_t mode = attributes >> 16;
  return (system == ZIP_OPSYS_UNIX || system == ZIP_OPSYS_OS_X) && S_ISLNK(mode);
}

// The path components of an entry name; "" and "." stand for nothing.
std::vector<std::string> Components(std::string_view name) {
  std::vector<std::string> parts;
  while (!name.empty()) {
    const size_t end = name.find('/');
    const std::string_view part = name.substr(0, end);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    name.remove_prefix(end + 1);
  }
  return parts;
}

class Extraction {
 public:
  Extraction(const std::string& archivePath, int outputFolder) : path_(archivePath), root_(outputFolder) {}

  void Run() {
    Open();
    for (const EntryInfo& entry : CheckedEntries()) Extract(entry);
  }

 private:
  [[noreturn]] void FailArchive(const std::string& reason) const {
    throw EZipError("Unable to extract the ZIP archive \"" + path_ + "\"", reason);
  }
  [[noreturn]] void FailEntry(const std::string& name, const std::string& reason) const {
    throw EZipError("Unable to extract \"" + name + "\" from the ZIP archive \"" + path_ + "\"", reason);
  }

  void Open() {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_file_create(path_.c_str(), 0, -1, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
      if (source) zip_source_free(source);
      std::string reason = zip_error_strerror(&error);
      zip_error_fini(&error);
      throw EZipError("Unable to open the ZIP archive \"" + path_ + "\"", reason);
    }
    zip_error_fini(&error);
    archive_.reset(archive);
  }

  // Every entry is looked at before the first byte is written, so that an
  // archive that is refused leaves nothing behind.
  std::vector<EntryInfo> CheckedEntries() const {
    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    std::vector<EntryInfo> entries;
    uint64_t total = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
      zip_stat_t stat;
      zip_stat_init(&stat);
      if (zip_stat_index(archive_.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
        FailArchive(zip_error_strerror(zip_get_error(archive_.get())));
      const std::string name = stat.name;
      if (!IsSafeZipEntryName(name)) FailEntry(name, "its name leads outside the extraction folder");
      if (IsSymbolicLink(archive_.get(), index)) FailEntry(name, "it is a symbolic link");
      // The folder itself ("./" from an archiver given "."): already there.
      if (NamesOnlyTheFolder(name)) continue;
      if (!(stat.valid & ZIP_STAT_SIZE) || !(stat.valid & ZIP_STAT_COMP_METHOD))
        FailEntry(name, LibzipText(ZIP_ER_INCONS));
      if (stat.comp_method != ZIP_CM_STORE && stat.comp_method != ZIP_CM_DEFLATE)
        FailEntry(name, LibzipText(ZIP_ER_COMPNOTSUPP));
      if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE)
        FailEntry(name, LibzipText(ZIP_ER_ENCRNOTSUPP));
      if (stat.size > kMaxExtractedBytes - total)
        FailArchive("its entries would expand to more than " + std::to_string(kMaxExtractedBytes >> 30) + " GiB");
      total += stat.size;
      entries.push_back({index, name, stat.size, name.back() == '/'});
    }
    return entries;
  }

  // Each step opens one component relative to the folder before it and never
  // through a symbolic link, so no link already lying in the output folder
  // can carry a write outside it.
  UniqueFd OpenFolders(const EntryInfo& entry, const std::vector<std::string>& parts) const {
    UniqueFd folder(fcntl(root_, F_DUPFD_CLOEXEC, 0));
    if (folder.get() < 0) FailEntry(entry.name, SystemErrorText(errno));
    for (const std::string& part : parts) {
      if (const int error = MakePrivateFolder(folder.get(), part); error != 0 && error != EEXIST)
        FailEntry(entry.name, "Can't create folder \"" + part + "\": " + SystemErrorText(error));
      UniqueFd next(openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.get() < 0) FailEntry(entry.name, "Can't open folder \"" + part + "\": " + SystemErrorText(errno));
      folder = std::move(next);
    }
    return folder;
  }

  void Extract(const EntryInfo& entry) const {
    std::vector<std::string> parts = Components(entry.name);
    if (entry.folder) {
      OpenFolders(entry, parts);
      return;
    }
    // The last component is the file itself, even when it is "." (which then
    // fails to open as a file).
    const size_t lastSlash = entry.name.rfind('/');
    const std::string leaf = lastSlash == std::string::npos ? entry.name : entry.name.substr(lastSlash + 1);
    if (!parts.empty() && parts.back() == leaf) parts.pop_back();
    UniqueFd folder = OpenFolders(entry, parts);
    WriteFile(entry, folder, leaf);
  }

  // A file the extraction makes is the owner's alone, whatever the umask; one
  // already there (an archive may name an entry twice) keeps its mode.
  UniqueFd OpenFile(const EntryInfo& entry, const UniqueFd& folder, const std::string& leaf) const {
    // O_NONBLOCK: a FIFO of that name must not hang the run.
    constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    UniqueFd file(CreatePrivateFile(folder.get(), leaf, kFlags));
    if (file.get() < 0 && errno == EEXIST) file = UniqueFd(openat(folder.get(), leaf.c_str(), kFlags | O_TRUNC));
    if (file.get() < 0) FailEntry(entry.name, LibzipText(ZIP_ER_OPEN, errno));
    return file;
  }

  void WriteFile(const EntryInfo& entry, const UniqueFd& folder, const std::string& leaf) const {
    UniqueFd file = OpenFile(entry, folder, leaf);
    // Only regular files are written.
    struct stat opened;
    if (fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
      FailEntry(entry.name, "Can't open file: not a regular file");
    try {
      CopyData(entry, file);
      if (file.Close() != 0) FailEntry(entry.name, LibzipText(ZIP_ER_CLOSE, errno));
    } catch (...) {
      // A half-written file must not pass for the entry.
      unlinkat(folder.get(), leaf.c_str(), 0);
      throw;
    }
  }

  void CopyData(const EntryInfo& entry, const UniqueFd& file) const {
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> data(zip_fopen_index(archive_.get(), entry.index, 0),
                                                            &zip_fclose);
    if (!data) FailEntry(entry.name, zip_error_strerror(zip_get_error(archive_.get())));
    std::vector<char> buffer(1 << 16);
    uint64_t copied = 0;
    for (;;) {
      const zip_int64_t got = zip_fread(data.get(), buffer.data(), buffer.size());
      if (got < 0) FailEntry(entry.name, zip_error_strerror(zip_file_get_error(data.get())));
      if (got == 0) break;
      copied += static_cast<uint64_t>(got);
      // The declared sizes are what the bound was checked against.
      if (copied > entry.size) FailEntry(entry.name, LibzipText(ZIP_ER_INCONS));
      WriteAll(entry, file, buffer.data(), static_cast<size_t>(got));
    }
    if (copied != entry.size) FailEntry(entry.name, LibzipText(ZIP_ER_INCONS));
  }

  void WriteAll(const EntryInfo& entry, const UniqueFd& file, const char* data, size_t size) const {
    size_t written = 0;
    if (const int error = WriteFully(file.get(), data, size, written); error != 0)
      FailEntry(entry.name, LibzipText(ZIP_ER_WRITE, error));
  }

  const std::string& path_;
  const int root_;
  std::unique_ptr<zip_t, decltype(&zip_discard)> archive_{nullptr, &zip_discard};
};

}  // namespace

void LibZipReader::ExtractAll(const std::string& archivePath, int outputFolder) {
  Extraction(archivePath, outputFolder).Run();
}

}  // namespace zelt
