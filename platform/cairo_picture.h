#pragma once
// A loaded picture in the form the printer canvas draws.
#include <cairo.h>

#include "platform/picture.h"

namespace zelt {

// Holds one reference to a cairo image surface. The picture's size is its
// size in the file; the surface may be smaller when it only stands in for
// pixels that reach the printer in the file's own encoding (a JPEG attached
// to it as mime data), and is then drawn scaled to the same place.
class CairoPicture : public Picture {
 public:
  CairoPicture(cairo_surface_t* surface, int32_t width, int32_t height)
      : surface_(surface), width_(width), height_(height) {}
  ~CairoPicture() override { cairo_surface_destroy(surface_); }
  CairoPicture(const CairoPicture&) = delete;
  CairoPicture& operator=(const CairoPicture&) = delete;

  int32_t Width() const override { return width_; }
  int32_t Height() const override { return height_; }
  cairo_surface_t* Surface() const { return surface_; }

 private:
  cairo_surface_t* surface_;
  int32_t width_;
  int32_t height_;
};

}  // namespace zelt
