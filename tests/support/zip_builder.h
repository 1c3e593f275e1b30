#pragma once
// ZIP archives made at test time with libzip's writer.
#include <cstdint>
#include <string>
#include <vector>

namespace zelt::testing {

enum class ZipMethod { kStore, kDeflate, kBzip2 };

struct ZipEntry {
  std::string name;  // a name ending in "/" is a folder entry
  std::string content;
  ZipMethod method = ZipMethod::kDeflate;
  uint32_t unixMode = 0;  // when set, the entry carries these Unix mode bits (S_IFLNK | 0777 for a link)
  uint8_t system = 3;     // the system the mode bits come from: 3 Unix, 19 macOS
};

// The bytes of an archive holding the entries in this order.
std::string MakeZip(const std::vector<ZipEntry>& entries);

// An archive without entries: only the end-of-directory record.
std::string EmptyZip();

// The archive with the uncompressed size of `name` replaced in both its local
// and its central header, as a forged archive would declare it.
std::string WithDeclaredSize(std::string archive, const std::string& name, uint32_t size);

// The archive with the first byte of `content` (which must occur once, in the
// stored data) changed, so that its checksum no longer matches.
std::string WithFlippedByte(std::string archive, const std::string& content);

}  // namespace zelt::testing
