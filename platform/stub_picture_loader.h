#pragma once
#include "platform/exceptions.h"
#include "platform/picture.h"

namespace zelt {

// Stands in until the picture loader is built.
class StubPictureLoader : public PictureLoader {
 public:
  std::unique_ptr<Picture> LoadFromFile(const std::string& path) override {
    throw EInvalidGraphic("Unable to load the picture \"" + path + "\"");
  }
};

}  // namespace zelt
