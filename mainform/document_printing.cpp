#include "mainform/document_printing.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "mainform/identity.h"
#include "mainform/path_parts.h"
#include "mainform/print_command.h"
#include "platform/own_file.h"

namespace zelt {
namespace {

constexpr std::array<std::string_view, 9> kOfficeExtensions = {
    ".doc", ".docx", ".rtf", ".xls", ".xlsx", ".ppt", ".pps", ".pptx", ".odt"};

// Always this profile, whatever the temporary folder: a converter already
// running with the user's own profile would otherwise refuse to start. It is
// the folder that PrivateConverterProfile keeps private and takes turns on.
constexpr char kConvertCommand[] =
    "libreoffice -env:UserInstallation=\"file:///tmp/LibO_Conversion\" --headless --convert-to pdf -outdir ";

constexpr char kNoConverter[] = "LibreOffice software is required for printing this kind of documents.";

bool IsOfficeExtension(const std::string& lowerCaseExtension) {
  return std::find(kOfficeExtensions.begin(), kOfficeExtensions.end(), lowerCaseExtension) != kOfficeExtensions.end();
}

// Every occurrence, left to right, without overlapping, case ignored; the
// letters that are not replaced keep their own case.
std::string ReplaceEveryOccurrence(const std::string& text, const std::string& what, std::string_view with) {
  if (what.empty()) return text;
  const std::string lowerText = LowerCaseAscii(text);
  const std::string lowerWhat = LowerCaseAscii(what);
  std::string result;
  size_t at = 0;
  for (size_t found; (found = lowerText.find(lowerWhat, at)) != std::string::npos; at = found + what.size())
    result.append(text, at, found - at).append(with);
  return result.append(text, at);
}

// The converter's output folder; "." for a bare file name, whose PDF lands
// beside it in the current folder.
std::string OutputFolderOf(const std::string& path) {
  std::string folder = ExtractFileDir(path);
  return folder.empty() ? "." : folder;
}

// Runs the converter in its turn. The turn ends with the converter, before a
// box waits for the user or lpr runs. False when the document was not
// converted; the box has said why.
bool ConvertToPdf(const std::string& path, Shell& shell, MessageBoxes& boxes, ConverterProfile& profile) {
  std::unique_ptr<ConverterTurn> turn;
  try {
    turn = profile.TakeTurn();
  } catch (const EConverterProfile& e) {
    boxes.MessageDlg(kErrorCaption, e.what(), MsgDlgType::mtError);
    return false;
  }
  const int status = shell.Run(kConvertCommand + ShellArg(OutputFolderOf(path)) + " " + ShellArg(path));
  turn.reset();
  if (status != 0) {
    boxes.MessageDlg(kErrorCaption, kNoConverter, MsgDlgType::mtError);
    return false;
  }
  return true;
}

// The converter writes the PDF under a name that the run does not claim. An
// entry that someone else put there (in a shared temporary folder anyone can)
// would take the document, or be printed in its place, and could change before
// lpr reads it; a PDF that is simply missing is left to lpr, as before. False,
// after the box, when the entry is refused.
bool PdfPlaceIsOwn(const std::string& pdf, const std::string& refusal, MessageBoxes& boxes) {
  const std::optional<std::string> reason = NotOwnRegularFileAt(pdf);
  if (reason) boxes.MessageDlg(kErrorCaption, refusal + " \"" + pdf + "\": " + *reason, MsgDlgType::mtError);
  return !reason;
}

}  // namespace

std::string PdfPathFor(const std::string& path) {
  const std::string name = ReplaceEveryOccurrence(ExtractFileName(path), ExtractFileExt(path), ".pdf");
  const std::string folder = ExtractFileDir(path);
  return folder.empty() ? name : folder + "/" + name;
}

void PrintDocumentFile(const std::string& path, const std::string& printerName, Shell& shell, MessageBoxes& boxes,
                       ConverterProfile& profile) {
  const std::string lprPrinter = LprPrinterName(printerName);
  std::string printPath = path;
  if (IsOfficeExtension(LowerCaseAscii(ExtractFileExt(path)))) {
    printPath = PdfPathFor(path);
    if (!PdfPlaceIsOwn(printPath, "Unable to write file", boxes)) return;
    if (!ConvertToPdf(path, shell, boxes, profile)) return;
    if (!PdfPlaceIsOwn(printPath, "Unable to print file", boxes)) return;
  }
  RunPrintCommand("lpr -P" + ShellArg(lprPrinter) + " " + ShellArg(printPath), shell, boxes);
}

}  // namespace zelt
