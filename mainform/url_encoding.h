#pragma once
// Percent-encoding of a print link's job URL.
#include <cstdint>
#include <string>
#include <string_view>

namespace zelt {

struct ByteSet {
  uint8_t bits[32];
  bool Contains(uint8_t b) const { return (bits[b / 8] >> (b % 8)) & 1; }
};
extern const ByteSet UrlUnsafeChars;
std::string PercentEncode(std::string_view text, char escape, const ByteSet& set);
std::string EncodeJobUrl(std::string_view url);

}  // namespace zelt
