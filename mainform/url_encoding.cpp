#include "mainform/url_encoding.h"

#include "platform/hex_digits.h"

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
  std::string result;
  result.reserve(text.size() * 3);
  for (unsigned char byte : text) {
    if (set.Contains(byte)) {
      result += escape;
      AppendHexByte(result, byte);
    } else {
      result += static_cast<char>(byte);
    }
  }
  result.shrink_to_fit();
  return result;
}

std::string EncodeJobUrl(std::string_view url) { return PercentEncode(url, '%', UrlUnsafeChars); }

}  // namespace zelt
