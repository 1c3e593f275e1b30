/*
 * Reads the 12-byte job header and finds where the data and printer sections lie, checked against
 * the body's size. It also tests the signature and the markers that open a data section.
 * CutJobSections needs only the header and a size, so it serves bodies not held in memory.
 * CutJobContainer applies it to a body in memory and returns views.
 */
#include "mainform/job_container.h"

#include <algorithm>
#include <cstdint>

namespace zelt {

int32_t BytesToInt32(std::string_view bytes) {
  if (bytes.size() != 4) return 0;
  uint32_t value = 0;
  // Little-endian: bytes[3] is the most significant, so "\x01\0\0\0" gives 1 and four 0xFF bytes
  // give -1.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes[i]);
  return static_cast<int32_t>(value);
}

bool HasJobSignature(std::string_view body) { return body.substr(0, 4) == std::string_view("tvj\x02", 4); }

bool IsSingleFileSection(std::string_view section) {
  // A section that is only its marker is refused.
  return section.size() > 6 && section.substr(0, 6) == "tavPF:";
}

bool IsFileGroupSection(std::string_view section) {
  return section.size() > 7 && section.substr(0, 7) == "tavPFG:";
}

std::optional<SectionBounds> CutJobSections(std::string_view header, uint64_t bodySize) {
  if (header.size() < kJobHeaderSize || bodySize < kJobHeaderSize) return std::nullopt;
  // Signed, so a length with its top bit set is negative and refused. Held in 64 bits, so 12 plus
  // any 32-bit value cannot overflow.
  const int64_t dataLength = BytesToInt32(header.substr(4, 4));
  const int64_t printerEnd = BytesToInt32(header.substr(8, 4));
  const auto size = static_cast<int64_t>(std::min<uint64_t>(bodySize, INT64_MAX));
  const int64_t printerStart = kJobHeaderSize + dataLength;
  // This refuses an empty printer section, and a body that ends before the printer section's first
  // byte. Because printerStart < size, the data section always lies wholly inside the body.
  if (dataLength < 0 || printerEnd <= dataLength || printerStart >= size) return std::nullopt;
  // Example: dataLength 100, printerEnd 110, body 120 bytes: the printer section starts at 112 and
  // stops at min(122, 120) = 120, so it is 8 bytes long.
  const int64_t printerStop = std::min<int64_t>(kJobHeaderSize + printerEnd, size);
  // The bound is on the bytes that come: a section that runs past the end of
  // the body ends there, and is as long as what it holds.
  if (printerStop - printerStart > static_cast<int64_t>(kMaxPrinterSectionSize)) return std::nullopt;
  return SectionBounds{kJobHeaderSize, static_cast<uint64_t>(dataLength), static_cast<uint64_t>(printerStart),
                       static_cast<uint64_t>(printerStop - printerStart)};
}

std::optional<JobSections> CutJobContainer(std::string_view body) {
  const std::optional<SectionBounds> bounds = CutJobSections(body.substr(0, kJobHeaderSize), body.size());
  if (!bounds) return std::nullopt;
  return JobSections{body.substr(bounds->dataStart, bounds->dataLength),
                     body.substr(bounds->printerStart, bounds->printerLength)};
}

}  // namespace zelt
