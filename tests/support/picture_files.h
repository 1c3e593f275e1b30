#pragma once
// Picture files made at test time.
#include <cstdint>
#include <string>

namespace zelt::testing {

// A picture of one colour (0xRRGGBB), saved with gdk-pixbuf's writer of
// `type` ("png", "jpeg", "bmp", "ico"); the bytes of the file.
std::string PictureBytes(const char* type, int width, int height, uint32_t rgb);
// A photo-like JPEG: every pixel different, so that it does not shrink to
// nothing.
std::string JpegPhotoBytes(int width, int height);
// A grey JPEG of 16 x 8 pixels written byte by byte: a restart marker between
// its two blocks, and fill bytes before its EOI.
std::string RestartMarkedJpeg();
// A photo-like JPEG whose APP1 segment holds a whole JPEG thumbnail, its
// FF D9 included.
std::string JpegWithThumbnail(int width, int height);

}  // namespace zelt::testing
