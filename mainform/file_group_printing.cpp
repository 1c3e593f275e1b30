#include "mainform/file_group_printing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "mainform/identity.h"
#include "mainform/path_parts.h"
#include "mainform/printing.h"
#include "mainform/single_file_printing.h"
#include "platform/exceptions.h"
#include "platform/printer.h"
#include "platform/private_entry.h"
#include "platform/unique_fd.h"

namespace zelt {
namespace {

constexpr std::string_view kGroupMarker = "tavPFG:";
constexpr std::string_view kPrinterMarker = "_PRINT_TO_";
constexpr char kDefaultPrinterName[] = "Default";

std::string TempName(unsigned long counter) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%05lu", counter);
  return std::string("TMP") + digits + ".tmp";
}

// The archive and the folder it is extracted into, both made by this run.
struct GroupPlace {
  std::string archive;
  std::string folder;
  UniqueFd folderFd;
};

[[noreturn]] void FailFolder(const std::string& archive, const std::string& what, const std::string& folder,
                             int error) {
  throw EZipError("Unable to extract the ZIP archive \"" + archive + "\"",
                  what + " \"" + folder + "\": " + SystemErrorText(error));
}

// The folder is the user's alone, whatever the umask: the group's files are
// their private print.
UniqueFd OpenOwnFolder(const std::string& archive, const std::string& folder) {
  UniqueFd opened(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (opened.get() < 0) FailFolder(archive, "Can't open folder", folder, errno);
  if (fchmod(opened.get(), kPrivateFolderMode) != 0) FailFolder(archive, "Can't restrict access to folder", folder, errno);
  return opened;
}

// Creating the names is what claims them, so no one can take them between a
// look and the use: anyone may make entries in a shared temporary folder, and
// a folder of someone else's would have its own files printed with the group
// (a named pipe there would hold the hidden run). The folder is claimed first,
// as it costs nothing: a counter whose folder exists, as anything, left from
// an earlier group or made by someone else, is passed over before a byte of
// the archive is written. So is one whose archive exists, and the folder just
// made for it goes again. Extracting into an old folder would print its old
// files again.
GroupPlace ClaimGroupPlace(ByteRange archiveBytes) {
  const std::string tempFolder = TempFolder();
  for (unsigned long counter = 0;; ++counter) {
    const std::string name = TempName(counter);
    const std::string folder = tempFolder + name + ".dir";
    if (mkdir(folder.c_str(), kPrivateFolderMode) != 0) {
      if (errno == EEXIST) continue;
      // What keeps the folder from being made (a temporary folder that is
      // missing or may not be written) keeps the archive from being saved,
      // and is told as the save tells it.
      throw EInOutError("Unable to write file \"" + tempFolder + name + "\": " + SystemErrorText(errno));
    }
    std::optional<std::string> archive;
    try {
      archive = SaveToNewTempFile(name, archiveBytes);
    } catch (...) {
      rmdir(folder.c_str());
      throw;
    }
    if (archive) return {*archive, folder, OpenOwnFolder(*archive, folder)};
    rmdir(folder.c_str());
  }
}

// The names at the folder's top level in the order the directory yields them,
// read in full before anything is printed: converting a document writes its
// PDF into this folder, and that PDF must not be printed a second time.
std::vector<std::string> ListFolder(const GroupPlace& place) {
  struct CloseDir {
    void operator()(DIR* d) const { closedir(d); }
  };
  const std::string& folder = place.folder;
  UniqueFd own(fcntl(place.folderFd.get(), F_DUPFD_CLOEXEC, 0));
  std::unique_ptr<DIR, CloseDir> listing(own.get() < 0 ? nullptr : fdopendir(own.get()));
  if (!listing) throw EInOutError("Unable to read the folder \"" + folder + "\"", SystemErrorText(errno));
  own.Release();
  // The copy shares its place in the listing with the reader's descriptor.
  rewinddir(listing.get());
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(listing.get());
    if (!entry) {
      const int error = errno;
      if (error != 0) throw EInOutError("Unable to read the folder \"" + folder + "\"", SystemErrorText(error));
      break;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

// The selection stays for the entries that follow; a name that no printer
// bears leaves the one in force.
void SelectEntryPrinter(const std::string& name, Platform& platform) {
  if (name == kDefaultPrinterName) {
    platform.printer.SetPrinterIndex(-1);
  } else if (!SelectPrinterByName(platform.printer, name)) {
    platform.boxes.MessageDlg(kErrorCaption, PrinterNotInstalledText(name), MsgDlgType::mtError);
  }
}

void PrintEntry(const std::string& folder, const std::string& name, Platform& platform) {
  const std::string path = folder + "/" + name;
  if (const auto printerName = EntryPrinterName(name)) SelectEntryPrinter(*printerName, platform);
  PrintFileByType(path, platform, platform.boxes);
}

}  // namespace

std::optional<std::string> EntryPrinterName(std::string_view entryName) {
  const size_t marker = entryName.find(kPrinterMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  // What stands after the marker up to the "." of the extension; nothing when
  // that "." stands right after the marker or before it.
  const auto start = static_cast<ptrdiff_t>(marker + kPrinterMarker.size());
  const auto end = static_cast<ptrdiff_t>(entryName.size() - ExtractFileExt(entryName).size());
  if (end <= start) return std::string();
  return std::string(entryName.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

void PrintFileGroup(ByteRange section, Platform& platform) {
  const GroupPlace place = ClaimGroupPlace(section.substr(kGroupMarker.size()));
  // Extracted completely before anything is printed: a broken archive prints
  // nothing of its group. Where nothing at all was extracted (the archive was
  // refused whole, or holds no entry) no folder is left for it either.
  try {
    platform.zip.ExtractAll(place.archive, place.folderFd.get());
  } catch (...) {
    rmdir(place.folder.c_str());
    throw;
  }
  const std::vector<std::string> names = ListFolder(place);
  if (names.empty()) rmdir(place.folder.c_str());
  for (const std::string& name : names) PrintEntry(place.folder, name, platform);
}

}  // namespace zelt
