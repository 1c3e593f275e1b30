#include "mainform/document_printing.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "mainform/identity.h"
#include "mainform/path_parts.h"
#include "mainform/print_command.h"

namespace zelt {
namespace {

constexpr std::array<std::string_view, 9> kOfficeExtensions = {
    ".doc", ".docx", ".rtf", ".xls", ".xlsx", ".ppt", ".pps", ".pptx", ".odt"};

// Always this profile, whatever the temporary folder: a converter already
// running with the user's own profile would otherwise refuse to start.
constexpr char kConvertCommand[] =
    "libreoffice -env:UserInstallation=\"file:///tmp/LibO_Conversion\" --headless --convert-to pdf -outdir ";

constexpr char kNoConverter[] = "LibreOffice software is required for printing this kind of documents.";

bool IsOfficeExtension(const std::string& lowerCaseExtension) {
  return std::find(kOfficeExtensions.begin(), kOfficeExtensions.end(), lowerCaseExtension) != kOfficeExtensions.end();
}

// CUPS queue names hold no blanks; the names shown with blanks map to "_".
std::string LprPrinterName(std::string name) {
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

bool SameLetters(std::string_view a, std::string_view b) { return LowerCaseAscii(a) == LowerCaseAscii(b); }

// Every occurrence, left to right, without overlapping, case ignored.
std::string ReplaceEveryOccurrence(const std::string& text, const std::string& what, std::string_view with) {
  if (what.empty()) return text;
  std::string result;
  size_t at = 0;
  while (at < text.size()) {
    if (at + what.size() <= text.size() && SameLetters(std::string_view(text).substr(at, what.size()), what)) {
      result += with;
      at += what.size();
    } else {
      result += text[at++];
    }
  }
  return result;
}

// The converter's output folder; "." for a bare file name, whose PDF lands
// beside it in the current folder.
std::string OutputFolderOf(const std::string& path) {
  std::string folder = ExtractFileDir(path);
  return folder.empty() ? "." : folder;
}

}  // namespace

std::string PdfPathFor(const std::string& path) {
  const std::string name = ReplaceEveryOccurrence(ExtractFileName(path), ExtractFileExt(path), ".pdf");
  const std::string folder = ExtractFileDir(path);
  return folder.empty() ? name : folder + "/" + name;
}

void PrintDocumentFile(const std::string& path, const std::string& printerName, Shell& shell, MessageBoxes& boxes) {
  const std::string lprPrinter = LprPrinterName(printerName);
  std::string printPath = path;
  if (IsOfficeExtension(LowerCaseAscii(ExtractFileExt(path)))) {
    const std::string command = kConvertCommand + ShellArg(OutputFolderOf(path)) + " " + ShellArg(path);
    if (shell.Run(command) != 0) {
      boxes.MessageDlg(kErrorCaption, kNoConverter, MsgDlgType::mtError);
      return;
    }
    printPath = PdfPathFor(path);
  }
  RunPrintCommand("lpr -P" + ShellArg(lprPrinter) + " " + ShellArg(printPath), shell, boxes);
}

}  // namespace zelt
