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

std::string RestartMarkedJpeg() {
  auto bytes = [](std::initializer_list<int> values) {
    std::string out;
    for (int value : values) out += static_cast<char>(value);
    return out;
  };
  // One Huffman code, "0", for category 0 in the DC table and for the end of
  // block in the AC table: every 8 x 8 block is the two bits 00, padded with
  // ones to the byte 3F at each restart.
  const std::string oneCode = bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  return bytes({0xff, 0xd8}) +                                                       // SOI
         bytes({0xff, 0xdb, 0, 67, 0}) + std::string(64, '\1') +                     // DQT
         bytes({0xff, 0xc0, 0, 11, 8, 0, 8, 0, 16, 1, 1, 0x11, 0}) +                 // SOF0: 16 x 8, grey
         bytes({0xff, 0xc4, 0, 20, 0x00}) + oneCode +                                // DHT, DC 0
         bytes({0xff, 0xc4, 0, 20, 0x10}) + oneCode +                                // DHT, AC 0
         bytes({0xff, 0xdd, 0, 4, 0, 1}) +                                           // DRI: every block
         bytes({0xff, 0xda, 0, 8, 1, 1, 0x00, 0, 63, 0}) +                           // SOS
         bytes({0x3f, 0xff, 0xd0, 0x3f}) + bytes({0xff, 0xff, 0xff, 0xd9});          // RST0, fill, EOI
}

std::string JpegWithThumbnail(int width, int height) {
  const std::string photo = JpegPhotoBytes(width, height);
  const std::string exif = std::string("Exif\0\0", 6) + PictureBytes("jpeg", 8, 8, 0x204060);
  const size_t length = exif.size() + 2;
  EXPECT_LT(length, 65536u);
  return photo.substr(0, 2) + "\xff\xe1" + static_cast<char>(length >> 8) + static_cast<char>(length & 0xff) + exif +
         photo.substr(2);
}

}  // namespace zelt::testing
