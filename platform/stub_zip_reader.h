#pragma once
#include "platform/exceptions.h"
#include "platform/zip_reader.h"

namespace zelt {

// Stands in until the libzip reader is built.
class StubZipReader : public ZipReader {
 public:
  void ExtractAll(const std::string&, const std::string&) override {
    throw EZipError("Printing files is not available yet: this version prints raw printer data only.");
  }
};

}  // namespace zelt
