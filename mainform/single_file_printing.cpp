#include "mainform/single_file_printing.h"

#include "mainform/document_printing.h"
#include "mainform/image_printing.h"
#include "mainform/path_parts.h"
#include "mainform/printing.h"
#include "mainform/turn_ending_boxes.h"
#include "platform/exceptions.h"

namespace zelt {
namespace {

constexpr size_t kNameOffset = 6;  // after the "tavPF:" marker


}  // namespace

void PrintSingleFile(ByteRange section, Platform& platform) {
  const size_t separator = section.find('|', kNameOffset);
  if (separator == ByteRange::npos) throw Exception("The single file of the print job has no name separator.");
  const std::string name = section.Read(kNameOffset, separator - kNameOffset);
  // The turn lasts until the file has been handed over: the picture printed,
  // or lpr returned. A failure that passes ends it on its way to the box.
  SavedFile saved = SaveToTempFileInTurn(name, section.substr(separator + 1));
  TurnEndingBoxes boxes([&saved] { saved.turn.End(); }, platform.boxes);
  PrintFileByType(saved.path, platform, boxes);
}

void PrintFileByType(const std::string& path, Platform& platform, MessageBoxes& boxes) {
  if (IsImageExtension(LowerCaseAscii(ExtractFileExt(path))))
    PrintImageFile(path, platform.printer, platform.pictures);
  else
    PrintDocumentFile(path, platform.printer.PrinterName(), platform.shell, boxes, platform.converterProfile);
}

}  // namespace zelt
