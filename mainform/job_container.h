#pragma once
// The print job as the web server sends it: a 12-byte header ("tvj", the
// byte 2, two little-endian 32-bit integers), the data section and the
// printer section.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelt {

inline constexpr size_t kJobHeaderSize = 12;
// Section boundaries are signed 32-bit numbers: no job can be larger.
inline constexpr size_t kMaxJobSize = 0x7FFFFFFF;
// A printer name or "host|address|port" takes a few hundred bytes; a longer
// printer section would only cost memory, since it is held whole.
inline constexpr size_t kMaxPrinterSectionSize = 64 * 1024;

int32_t BytesToInt32(std::string_view bytes);
bool HasJobSignature(std::string_view body);
bool IsSingleFileSection(std::string_view section);
bool IsFileGroupSection(std::string_view section);
// The two tests above give the same answer for a section as for its first
// kFormHeadSize bytes: they look at no more than that, and at whether the
// section is longer than its marker.
inline constexpr size_t kFormHeadSize = 8;

// Where the two sections of a body lie, as offsets into it.
struct SectionBounds {
  uint64_t dataStart;
  uint64_t dataLength;
  uint64_t printerStart;
  uint64_t printerLength;
};

// The sections of a body of `bodySize` bytes whose first 12 bytes are
// `header`. Empty when the header's lengths do not fit the body: such a
// container would be read outside its bounds or give a printer section
// without its kind; or when the printer section, as far as the body holds it,
// is longer than kMaxPrinterSectionSize.
std::optional<SectionBounds> CutJobSections(std::string_view header, uint64_t bodySize);

struct JobSections {
  std::string_view data;     // the JobDataSection
  std::string_view printer;  // the PrinterSection: kind byte and its text
};

// Cuts a body with a valid signature into its two sections, as views into the
// body; empty as for CutJobSections.
std::optional<JobSections> CutJobContainer(std::string_view body);

}  // namespace zelt
