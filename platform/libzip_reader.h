#pragma once
// The ZIP reader of file groups, on libzip.
#include <cstdint>
#include <string>

#include "platform/zip_reader.h"

namespace zelt {

// The most that all entries of one archive may expand to together: a small
// archive must not be able to fill the disk.
inline constexpr uint64_t kMaxExtractedBytes = uint64_t{4} << 30;

// Reads entries that are stored or deflated; an entry that names only the
// output folder itself ("./") is passed over. The whole archive is checked
// before anything is written: an entry whose name would land outside the
// output folder, a symbolic link, another compression method, an encrypted
// entry, or entries declaring more than kMaxExtractedBytes refuse the archive
// whole. Files are opened relative to the output folder and never through a
// symbolic link; an entry that yields more bytes than it declared is refused
// on the spot. A file that fails half-way is removed; the entries written
// before it stay.
class LibZipReader : public ZipReader {
 public:
  void ExtractAll(const std::string& archivePath, int outputFolder) override;
};

}  // namespace zelt
