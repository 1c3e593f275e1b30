#pragma once
// Pictures read with gdk-pixbuf's readers, the reader named by the extension.
#include "platform/picture.h"

namespace zelt {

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
