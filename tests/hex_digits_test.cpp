/*
 * Checks that AppendHexByte adds two upper-case hex digits per byte, high half first, after
 * existing text.
 */
#include "platform/hex_digits.h"

#include <gtest/gtest.h>

namespace zelt {
namespace {

TEST(AppendHexByte, AppendsTwoUpperCaseDigitsHighHalfFirst) {
  std::string text = "x";
  for (unsigned char byte : {0x00, 0x0F, 0xA0, 0x5C, 0xFF}) AppendHexByte(text, byte);
  EXPECT_EQ(text, "x000FA05CFF");
}

}  // namespace
}  // namespace zelt
