#pragma once
// The page a document is drawn on: the sheet, the printable area on it and
// the printer's resolution.
#include <gtk/gtk.h>

#include <cstdint>

namespace zelt {

// A sheet and the margins the printer cannot print on, in hundredths of a
// millimetre, as CUPS gives them.
struct Media {
  int width = 0;
  int length = 0;
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

struct PageFormat {
  // The whole sheet as the page is seen, in points.
  double paperWidth = 0;
  double paperHeight = 0;
  // The top-left corner of the printable area on the sheet, in points.
  double left = 0;
  double top = 0;
  // The printable area, in printer dots.
  int32_t width = 0;
  int32_t height = 0;
  int32_t xdpi = 300;
  int32_t ydpi = 300;
  // Upside down: what is drawn is turned half round on the sheet.
  bool turned = false;
};

// A portrait page on the sheet.
PageFormat FormatOfMedia(const Media& media, int32_t xdpi, int32_t ydpi);
// The paper, orientation and margins the print dialog chose.
PageFormat FormatOfPageSetup(GtkPageSetup* setup, int32_t xdpi, int32_t ydpi);
// The paper of the user's locale (LC_ALL, LC_PAPER, LANG, read afresh): US
// Letter where the locale uses it, A4 everywhere else; no margins.
Media LocalePaper();

}  // namespace zelt
