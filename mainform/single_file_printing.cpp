#include "mainform/single_file_printing.h"

#include "mainform/document_printing.h"
#include "mainform/image_printing.h"
#include "mainform/path_parts.h"
#include "mainform/printing.h"
#include "platform/exceptions.h"

namespace zelt {
namespace {

constexpr size_t kNameOffset = 6;  // after the "tavPF:" marker

// Other runs that save a file of the same name wait for the turn on it, so a
// box, which waits for the user, first ends the turn.
class TurnEndingBoxes : public MessageBoxes {
 public:
  TurnEndingBoxes(FileTurn& turn, MessageBoxes& boxes) : turn_(turn), boxes_(boxes) {}
  void MessageDlg(const std::string& caption, const std::string& text, MsgDlgType type) override {
    turn_.End();
    boxes_.MessageDlg(caption, text, type);
  }

 private:
  FileTurn& turn_;
  MessageBoxes& boxes_;
};

}  // namespace

void PrintSingleFile(ByteRange section, Platform& platform) {
  const size_t separator = section.find('|', kNameOffset);
  if (separator == ByteRange::npos) throw Exception("The single file of the print job has no name separator.");
  const std::string name = section.Read(kNameOffset, separator - kNameOffset);
  // The turn lasts until the file has been handed over: the picture printed,
  // or lpr returned. A failure that passes ends it on its way to the box.
  SavedFile saved = SaveToTempFileInTurn(name, section.substr(separator + 1));
  TurnEndingBoxes boxes(saved.turn, platform.boxes);
  PrintFileByType(saved.path, platform, boxes);
}

void PrintFileByType(const std::string& path, Platform& platform) { PrintFileByType(path, platform, platform.boxes); }

void PrintFileByType(const std::string& path, Platform& platform, MessageBoxes& boxes) {
  if (IsImageExtension(LowerCaseAscii(ExtractFileExt(path))))
    PrintImageFile(path, platform.printer, platform.pictures);
  else
    PrintDocumentFile(path, platform.printer.PrinterName(), platform.shell, boxes, platform.converterProfile);
}

}  // namespace zelt
