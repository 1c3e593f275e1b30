/*
 * Writes a byte as two upper-case hex digits; 0x3C becomes "3C".
 */
#include "platform/hex_digits.h"

namespace zelt {

void AppendHexByte(std::string& text, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  text += kDigits[byte >> 4];
  text += kDigits[byte & 0x0F];
}

}  // namespace zelt
