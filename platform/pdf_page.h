#pragma once
// A PDF document of one page, drawn through the printer canvas and handed
// out piece by piece as cairo makes it.
#include <cairo.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/page_format.h"
#include "platform/printer.h"

namespace zelt {

class PdfPage : public Canvas {
 public:
  // Takes the next bytes of the document; false stops it. What it throws
  // stops the document too, and is thrown again by the call that made cairo
  // write.
  using Writer = std::function<bool(const unsigned char* data, size_t length)>;

  PdfPage(const PageFormat& format, Writer write);
  ~PdfPage() override;
  PdfPage(const PdfPage&) = delete;
  PdfPage& operator=(const PdfPage&) = delete;

  // Draws a picture of the picture loader; a rectangle without area draws nothing.
  void StretchDraw(const Rect& rect, const Picture& picture) override;

  // Ends the page and the document, writing what is left. Returns cairo's
  // word on what failed, or "" when the whole document was written.
  std::string Finish();

 private:
  static cairo_status_t WriteOut(void* self, const unsigned char* data, unsigned int length);
  void RaiseWriterFailure();

  PageFormat format_;
  Writer write_;
  // What the writer threw waits here until cairo has returned: it must not
  // cross cairo's own code.
  std::exception_ptr writerFailure_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
  // The drawn pictures are written out with the page. Released earlier,
  // cairo would first copy their pixels.
  std::vector<cairo_surface_t*> drawn_;
};

}  // namespace zelt
