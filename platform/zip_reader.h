#pragma once
// The ZIP reader of file groups.
#include <string>

namespace zelt {

class ZipReader {
 public:
  virtual ~ZipReader() = default;
  // Extracts every entry of the archive below `outputFolder`, creating the
  // folders it needs (the output folder included) and replacing files of the
  // same name. Raises EZipError when the archive cannot be read or an entry
  // cannot be extracted or written.
  virtual void ExtractAll(const std::string& archivePath, const std::string& outputFolder) = 0;
};

}  // namespace zelt
