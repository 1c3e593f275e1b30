#pragma once
// Print jobs as the web server writes them, for tests.
#include <cstdint>
#include <string>

namespace zelt::testing {

inline std::string Int32LE(int32_t v) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return bytes;
}

// A container with the given header integers followed by `rest`.
inline std::string ContainerWithHeader(int32_t dataLength, int32_t printerEnd, const std::string& rest) {
  return std::string("tvj\x02", 4) + Int32LE(dataLength) + Int32LE(printerEnd) + rest;
}

// A well-formed container of a data section and a printer section.
inline std::string JobContainer(const std::string& data, const std::string& printerSection) {
  const auto dataLength = static_cast<int32_t>(data.size());
  return ContainerWithHeader(dataLength, dataLength + static_cast<int32_t>(printerSection.size()),
                             data + printerSection);
}

// A printer section: the kind byte and its text.
inline std::string PrinterSection(uint8_t kind, const std::string& text = "") {
  return std::string(1, static_cast<char>(kind)) + text;
}

}  // namespace zelt::testing
