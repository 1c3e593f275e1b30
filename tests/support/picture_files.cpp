#include "tests/support/picture_files.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

namespace zelt::testing {

namespace {

std::string Save(GdkPixbuf* pixbuf, const char* type) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  std::string bytes;
  if (gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, nullptr)) {
    bytes.assign(buffer, size);
    g_free(buffer);
  } else {
    ADD_FAILURE() << "cannot save a " << type << " picture: " << error->message;
    g_error_free(error);
  }
  g_object_unref(pixbuf);
  return bytes;
}

}  // namespace

std::string PictureBytes(const char* type, int width, int height, uint32_t rgb) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(pixbuf, rgb << 8 | 0xff);
  return Save(pixbuf, type);
}

std::string JpegPhotoBytes(int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      guint8* p = pixels + y * stride + x * 3;
      p[0] = static_cast<guint8>(x * 7 + y);
      p[1] = static_cast<guint8>(y * 5 ^ x);
      p[2] = static_cast<guint8>((x * y) >> 3);
    }
  return Save(pixbuf, "jpeg");
}

}  // namespace zelt::testing
