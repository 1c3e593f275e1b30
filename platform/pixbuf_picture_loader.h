#pragma once
// Pictures read with gdk-pixbuf's readers, the reader named by the extension.
#include <cstdint>

#include "platform/picture.h"

namespace zelt {

// The most pixels decoded for one picture (16384 x 16384): the pixels are
// held several times over on their way into the PDF, and a few megabytes of
// compressed PNG could otherwise ask for tens of gigabytes. A larger picture
// is refused by its size, which most readers tell before they decode pixels.
inline constexpr uint64_t kMaxDecodedPixels = uint64_t{1} << 28;

// Reads .bmp, .xpm, .ico, .jpg and .jpeg, .png, and the Netpbm files .pnm,
// .pbm, .pgm and .ppm, each only in the format its extension names. A JPEG
// keeps the file's own bytes so that the printer receives them unchanged;
// its pixels are decoded only at an eighth of their size, to prove the file
// readable and to stand in for them.
class PixbufPictureLoader : public PictureLoader {
 public:
  std::unique_ptr<Picture> LoadFromFile(const std::string& path) override;
};

}  // namespace zelt
