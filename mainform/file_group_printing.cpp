#include "mainform/file_group_printing.h"

#include <dirent.h>
#include <sys/stat.h>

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

namespace zelt {
namespace {

constexpr std::string_view kGroupMarker = "tavPFG:";
constexpr std::string_view kPrinterMarker = "_PRINT_TO_";
constexpr char kDefaultPrinterName[] = "Default";

bool Exists(const std::string& path) {
  struct stat entry;
  return lstat(path.c_str(), &entry) == 0;
}

std::string TempName(unsigned long counter) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%05lu", counter);
  return std::string("TMP") + digits + ".tmp";
}

// The first name free in the temporary folder. A counter whose extraction
// folder is left from an earlier group is passed over too: extracting into
// that folder would print its old files again.
std::string FreeTempName() {
  const std::string folder = TempFolder();
  for (unsigned long counter = 0;; ++counter) {
    const std::string name = TempName(counter);
    if (!Exists(folder + name) && !Exists(folder + name + ".dir")) return name;
  }
}

// The names at the folder's top level in the order the directory yields them,
// read in full before anything is printed: converting a document writes its
// PDF into this folder, and that PDF must not be printed a second time. A
// folder that does not exist (an archive without entries) lists nothing.
std::vector<std::string> ListFolder(const std::string& folder) {
  struct CloseDir {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> listing(opendir(folder.c_str()));
  if (!listing) {
    const int error = errno;
    if (error == ENOENT) return {};
    throw EInOutError("Unable to read the folder \"" + folder + "\"", SystemErrorText(error));
  }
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
  PrintFileByType(path, platform);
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
  const std::string archivePath = SaveToTempFile(FreeTempName(), section.substr(kGroupMarker.size()));
  const std::string folder = archivePath + ".dir";
  // Extracted completely before anything is printed: a broken archive prints
  // nothing of its group.
  platform.zip.ExtractAll(archivePath, folder);
  for (const std::string& name : ListFolder(folder)) PrintEntry(folder, name, platform);
}

}  // namespace zelt
