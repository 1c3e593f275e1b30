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

}  // namespace zelt::testing
