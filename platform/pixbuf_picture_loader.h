#pragma once
// Pictures read with gdk-pixbuf's readers, the reader named by the extension.
#include <cstdint>

#include "platform/picture.h"

namespace zelt {

// The most pixels a picture may declare (8192 x 8192, more than a page at
// 600 dots per inch or a 61-megapixel camera's photo needs): a few bytes of
// a compressed picture could otherwise ask for gigabytes. A larger picture is
// refused by the size its header declares, before any pixel is decoded.
inline constexpr uint64_t kMaxDecodedPixels = uint64_t{1} << 26;

// Reads .bmp, .xpm, .ico, .jpg and .jpeg, .png, and the Netpbm files .pnm,
// .pbm, .pgm and .ppm, each only in the format its extension names. The file
// is read in pieces and no further than the end of its image, where the
// format shows it. A JPEG keeps its own bytes up to the end of its image so
// that the printer receives them unchanged; its pixels are decoded only at an
// eighth of their size, to prove the file readable and to stand in for them.
class PixbufPictureLoader : public PictureLoader {
 public:
  std::unique_ptr<Picture> LoadFromFile(const std::string& path) override;
};

}  // namespace zelt
