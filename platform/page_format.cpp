#include "platform/page_format.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zelt {

namespace {

constexpr double kPointsPerInch = 72.0;
constexpr double kHundredthsMmPerInch = 2540.0;

constexpr Media kA4{21000, 29700};
constexpr Media kLetter{21590, 27940};

int32_t Dots(double points, int32_t dpi) {
  return static_cast<int32_t>(std::lround(std::max(points, 0.0) * dpi / kPointsPerInch));
}

double Points(int hundredthsMm) { return hundredthsMm * kPointsPerInch / kHundredthsMmPerInch; }

}  // namespace

PageFormat FormatOfMedia(const Media& media, int32_t xdpi, int32_t ydpi) {
  PageFormat format;
  format.paperWidth = Points(media.width);
  format.paperHeight = Points(media.length);
  format.left = Points(media.left);
  format.top = Points(media.top);
  format.width = Dots(Points(media.width - media.left - media.right), xdpi);
  format.height = Dots(Points(media.length - media.top - media.bottom), ydpi);
  format.xdpi = xdpi;
  format.ydpi = ydpi;
  return format;
}

PageFormat FormatOfPageSetup(GtkPageSetup* setup, int32_t xdpi, int32_t ydpi) {
  PageFormat format;
  format.paperWidth = gtk_page_setup_get_paper_width(setup, GTK_UNIT_POINTS);
  format.paperHeight = gtk_page_setup_get_paper_height(setup, GTK_UNIT_POINTS);
  format.width = Dots(gtk_page_setup_get_page_width(setup, GTK_UNIT_POINTS), xdpi);
  format.height = Dots(gtk_page_setup_get_page_height(setup, GTK_UNIT_POINTS), ydpi);
  format.xdpi = xdpi;
  format.ydpi = ydpi;
  // GTK keeps the margins of the upright sheet. A landscape page stands on
  // it turned as GTK turns it: its top along the sheet's left edge; the
  // reversed orientations are these turned half round.
  const double left = gtk_page_setup_get_left_margin(setup, GTK_UNIT_POINTS);
  const double top = gtk_page_setup_get_top_margin(setup, GTK_UNIT_POINTS);
  const double right = gtk_page_setup_get_right_margin(setup, GTK_UNIT_POINTS);
  const double bottom = gtk_page_setup_get_bottom_margin(setup, GTK_UNIT_POINTS);
  switch (gtk_page_setup_get_orientation(setup)) {
    case GTK_PAGE_ORIENTATION_PORTRAIT:
      format.left = left;
      format.top = top;
      break;
    case GTK_PAGE_ORIENTATION_LANDSCAPE:
      format.left = bottom;
      format.top = left;
      break;
    case GTK_PAGE_ORIENTATION_REVERSE_PORTRAIT:
      format.left = right;
      format.top = bottom;
      format.turned = true;
      break;
    case GTK_PAGE_ORIENTATION_REVERSE_LANDSCAPE:
      format.left = top;
      format.top = right;
      format.turned = true;
      break;
  }
  return format;
}

Media LocalePaper() {
  // A locale of its own: the process's locale may not have been set from the
  // environment, and changing it would touch every other conversion.
  locale_t locale = newlocale(LC_PAPER_MASK, "", nullptr);
  if (!locale) return kA4;
  // glibc gives the paper's size in millimetres as the value itself.
  const auto width = static_cast<int>(reinterpret_cast<intptr_t>(nl_langinfo_l(_NL_PAPER_WIDTH, locale)));
  const auto height = static_cast<int>(reinterpret_cast<intptr_t>(nl_langinfo_l(_NL_PAPER_HEIGHT, locale)));
  freelocale(locale);
  return width == 216 && height == 279 ? kLetter : kA4;
}

}  // namespace zelt
