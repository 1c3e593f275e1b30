#pragma once
// The ZIP reader of file groups.
#include <string>

namespace zelt {

class ZipReader {
 public:
  virtual ~ZipReader() = default;
  // Extracts every entry of the archive below the folder open as the
  // descriptor `outputFolder`, creating the folders it needs below it and
  // replacing files of the same name. The caller creates that folder and keeps
  // the descriptor: by its path, a folder could be one that someone else made.
  // Raises EZipError when the archive cannot be read or an entry cannot be
  // extracted or written.
  virtual void ExtractAll(const std::string& archivePath, int outputFolder) = 0;
};

}  // namespace zelt
