#include "mainform/url_encoding.h"
#include "mainform/url_encoding.h"

namespace zelt {

// Bit (b mod 8) of byte (b div 8) stands for the byte value b: 00-20, 22, 25,
// 3C, 3E, 5B-60, 7B-7F and 80-FF.
const ByteSet UrlUnsafeChars = {{
    0xFF, 0xFF, 0xFF, 0xFF,  // 00-1F
    0x25, 0x00, 0x00, 0x50,  // 20 22 25, 3C 3E
    0x00, 0x00, 0x00, 0xF8,  // 5B-5F
    0x01, 0x00, 0x00, 0xF8,  // 60, 7B-7F
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // 80-BF
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // C0-FF
}};

std::string PercentEncode(std::string_view text, char escape, const ByteSet& set) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string result;
  result.resize(text.size() * 3);
  size_t written = 0;
  for (unsigned char byte : text) {
    if (set.Contains(byte)) {
      result[written++] = escape;
      result[written++] = kHexDigits[byte >> 4];
      result[written++] = kHexDigits[byte & 0x0F];
    } else {
      result[written++] = static_cast<char>(byte);
    }
  }
  result.resize(written);
  result.shrink_to_fit();
  return result;
}

std::string EncodeJobUrl(std::string_view url) { return PercentEncode(url, '%', UrlUnsafeChars); }

}  // namespace zelt
