/*
 * Builds a one-page PDF through cairo, whose surface passes each chunk of output to WriteOut and
 * so to the caller's writer. The constructor turns the drawing half round for a turned page,
 * StretchDraw scales pictures from printer dots to points, and Finish ends the page and the
 * document. Whatever the writer throws is held in writerFailure_ and thrown again once cairo has
 * returned; after Finish, drawing throws.
 */
#include "platform/pdf_page.h"

#include <cairo-pdf.h>

#include <cmath>
#include <utility>

#include "platform/cairo_picture.h"
#include "platform/exceptions.h"

namespace zelt {

namespace {

constexpr double kPointsPerInch = 72.0;

}  // namespace

// Members are initialised in declaration order, so write_ is set before the surface can call
// WriteOut with `this`.
PdfPage::PdfPage(const PageFormat& format, Writer write)
    : format_(format),
      write_(std::move(write)),
      surface_(cairo_pdf_surface_create_for_stream(WriteOut, this, format.paperWidth, format.paperHeight)),
      cr_(cairo_create(surface_)) {
  if (format_.turned) {
    // Translating, then rotating by pi, sends (x, y) to (W − x, H − y): on a 595 x 842 sheet, (0,
    // 0) lands at (595, 842).
    cairo_translate(cr_, format_.paperWidth, format_.paperHeight);
    cairo_rotate(cr_, M_PI);
  }
}

PdfPage::~PdfPage() {
  // A page that was never finished writes nothing more.
  write_ = nullptr;
  if (cr_) cairo_destroy(cr_);
  cairo_surface_destroy(surface_);
  for (cairo_surface_t* picture : drawn_) cairo_surface_destroy(picture);
}

void PdfPage::StretchDraw(const Rect& rect, const Picture& picture) {
  const auto* drawable = dynamic_cast<const CairoPicture*>(&picture);
  if (!drawable) throw EPrinter("The printer canvas cannot draw this kind of picture");
  if (!cr_) throw EPrinter("The page has been printed already");
  cairo_surface_t* source = drawable->Surface();
  const int sourceWidth = cairo_image_surface_get_width(source);
  const int sourceHeight = cairo_image_surface_get_height(source);
  // For example, a rectangle 300 dots wide at 300 dpi gives 300 * 72 / 300 = 72 points, one inch.
  const double width = (static_cast<double>(rect.right) - rect.left) * kPointsPerInch / format_.xdpi;
  const double height = (static_cast<double>(rect.bottom) - rect.top) * kPointsPerInch / format_.ydpi;
  if (!(width > 0 && height > 0) || sourceWidth <= 0 || sourceHeight <= 0) return;

  cairo_save(cr_);
  cairo_translate(cr_, format_.left + rect.left * kPointsPerInch / format_.xdpi,
                  format_.top + rect.top * kPointsPerInch / format_.ydpi);
  cairo_scale(cr_, width / sourceWidth, height / sourceHeight);
  cairo_set_source_surface(cr_, source, 0, 0);
  // Pixels stay sharp squares when enlarged: labels and bar codes are drawn
  // from small pictures and must keep their edges.
  cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_FAST);
  cairo_paint(cr_);
  cairo_restore(cr_);
  // This reference is released by Finish or the destructor.
  drawn_.push_back(cairo_surface_reference(source));
  RaiseWriterFailure();
  if (const cairo_status_t status = cairo_status(cr_); status != CAIRO_STATUS_SUCCESS)
    throw EPrinter("The picture could not be drawn on the page", cairo_status_to_string(status));
}

std::string PdfPage::Finish() {
  if (!cr_) return "The page has been printed already";
  cairo_show_page(cr_);
  // The context's status is read before it is destroyed; the surface's status is used only when
  // the context has none.
  cairo_status_t status = cairo_status(cr_);
  cairo_destroy(cr_);
  cr_ = nullptr;
  cairo_surface_finish(surface_);
  if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface_);
  for (cairo_surface_t* picture : drawn_) cairo_surface_destroy(picture);
  drawn_.clear();
  RaiseWriterFailure();
  return status == CAIRO_STATUS_SUCCESS ? "" : cairo_status_to_string(status);
}

cairo_status_t PdfPage::WriteOut(void* self, const unsigned char* data, unsigned int length) {
  auto* page = static_cast<PdfPage*>(self);
  // After the writer has thrown or the page is being destroyed, no more bytes reach it.
  if (!page->write_) return CAIRO_STATUS_WRITE_ERROR;
  try {
    return page->write_(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
  } catch (...) {
    page->writerFailure_ = std::current_exception();
    page->write_ = nullptr;
    return CAIRO_STATUS_WRITE_ERROR;
  }
}

void PdfPage::RaiseWriterFailure() {
  // The exchange clears the failure, so it is thrown only once.
  if (writerFailure_) std::rethrow_exception(std::exchange(writerFailure_, nullptr));
}

}  // namespace zelt
