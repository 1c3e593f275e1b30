#include "mainform/document_printing.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "mainform/identity.h"
#include "mainform/path_parts.h"
#include "mainform/print_command.h"
#include "mainform/turn_ending_boxes.h"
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

// The converter makes its files as the umask lets it: the PDF, which may land
// beside its document in a shared temporary folder, is the user's private
// print like the document, so it is made for the user alone.
int RunPrivately(const std::string& commandLine, Shell& shell) {
  const mode_t old = umask(077);
  const int status = shell.Run(commandLine);
  umask(old);
  return status;
}

// Runs the converter in its turn and hands the turn back, so that no other
// conversion writes a PDF until this one has been handed over: two documents
// whose PDFs share a name (Report.docx and Report.rtf) would otherwise both
// print the one converted last. Null when the document was not converted;
// the turn has ended and the box has said why.
std::unique_ptr<ConverterTurn> ConvertToPdf(const std::string& path, Shell& shell, MessageBoxes& boxes,
                                            ConverterProfile& profile) {
  std::unique_ptr<ConverterTurn> turn;
  try {
    turn = profile.TakeTurn();
  } catch (const EConverterProfile& e) {
    boxes.MessageDlg(kErrorCaption, e.what(), MsgDlgType::mtError);
    return nullptr;
  }
  const int status = RunPrivately(kConvertCommand + ShellArg(OutputFolderOf(path)) + " " + ShellArg(path), shell);
  if (status != 0) {
    turn.reset();
    boxes.MessageDlg(kErrorCaption, kNoConverter, MsgDlgType::mtError);
    return nullptr;
  }
  return turn;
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
  const std::string printCommand = "lpr -P" + ShellArg(LprPrinterName(printerName)) + " ";
  if (!IsOfficeExtension(LowerCaseAscii(ExtractFileExt(path)))) {
    RunPrintCommand(printCommand + ShellArg(path), shell, boxes);
    return;
  }
  const std::string pdf = PdfPathFor(path);
  if (!PdfPlaceIsOwn(pdf, "Unable to write file", boxes)) return;
  std::unique_ptr<ConverterTurn> turn = ConvertToPdf(path, shell, boxes, profile);
  if (!turn) return;
  // The turn lasts until lpr has returned, and ends before any box.
  TurnEndingBoxes turnBoxes([&turn] { turn.reset(); }, boxes);
  if (!PdfPlaceIsOwn(pdf, "Unable to print file", turnBoxes)) return;
  RunPrintCommand(printCommand + ShellArg(pdf), shell, turnBoxes);
}

}  // namespace zelt
