#pragma once
// Pictures loaded from files, for the printer canvas.
#include <cstdint>
#include <memory>
#include <string>

namespace zelt {

class Picture {
 public:
  virtual ~Picture() = default;
  // Size in pixels.
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
};

class PictureLoader {
 public:
  virtual ~PictureLoader() = default;
  // Loads the file with the reader that its extension names (compared without
  // regard to case), never by sniffing the content. Raises EInvalidGraphic
  // naming the file when it cannot be opened, no reader exists for the
  // extension, or the content is not a picture of that format.
  virtual std::unique_ptr<Picture> LoadFromFile(const std::string& path) = 0;
};

}  // namespace zelt
