#pragma once
// The printer object: the installed printers and the one selected for this run.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/picture.h"

namespace zelt {

struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const Rect&) const = default;
};

// The drawing surface of the printer's current page, in printer dots; (0, 0)
// is the top-left corner of the printable area.
class Canvas {
 public:
  virtual ~Canvas() = default;
  // Draws the picture scaled to fill the rectangle exactly in both directions.
  virtual void StretchDraw(const Rect& rect, const Picture& picture) = 0;
};

class Printer {
 public:
  virtual ~Printer() = default;
  // The installed printers, the system default first, then in the print
  // system's order; read once per run. Empty when the print system cannot be reached.
  virtual const std::vector<std::string>& Printers() = 0;
  // -1 stands for the system default and is the selection at the start of a run.
  virtual int PrinterIndex() const = 0;
  virtual void SetPrinterIndex(int index) = 0;
  // The selected printer's name; the first of the list while none is chosen;
  // empty when no printer is installed.
  virtual std::string PrinterName() = 0;

  // A document of one page on the selected printer, drawn through the canvas.
  // The title becomes the print job's name.
  virtual std::string Title() const = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual void BeginDoc() = 0;
  // Ends the page and the document and hands it to the printing system. Also
  // called after a failed BeginDoc; raises EPrinter when the hand-over fails.
  virtual void EndDoc() = 0;
  // The printable area of the page, in printer dots.
  virtual int32_t PageWidth() = 0;
  virtual int32_t PageHeight() = 0;
  // The printer's resolution in dots per inch.
  virtual int32_t XDPI() = 0;
  virtual int32_t YDPI() = 0;
  virtual Canvas& GetCanvas() = 0;
};

// Selects the first installed printer whose name equals `name` byte for byte,
// letter case included; false, with the selection unchanged, when none bears it.
bool SelectPrinterByName(Printer& printer, std::string_view name);

class PrintDialog {
 public:
  virtual ~PrintDialog() = default;
  // Shows the modal print dialog. True when the user confirmed: the chosen
  // printer is then the selected printer. False when cancelled.
  virtual bool Execute(Printer& printer) = 0;
};

}  // namespace zelt
