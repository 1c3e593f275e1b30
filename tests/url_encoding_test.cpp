/*
 * Checks EncodeJobUrl and PercentEncode. EncodeJobUrl writes every byte other than letters, digits
 * and a fixed set of URL structure characters as '%' plus two upper-case hex digits. PercentEncode
 * takes the escape character and the set of bytes to encode as arguments. An existing "%20" is
 * encoded again to "%2520", so encoding twice is not the same as encoding once.
 */
#include <gtest/gtest.h>

#include "mainform/url_encoding.h"
#include "mainform/mainform.h"

namespace zelt {
namespace {

TEST(EncodeJobUrl, Cases) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"a b", "a%20b"},
      {"%20", "%2520"},
      {"_~", "%5F%7E"},
      {"\xC3\xA9", "%C3%A9"},
      {"\xE9", "%E9"},
      {"\t\x7F", "%09%7F"},
      {std::string("a\0b", 3), "a%00b"},
      {"\x22\x3C\x3E\x5B\x5C\x5D\x5E\x60\x7B\x7C\x7D", "%22%3C%3E%5B%5C%5D%5E%60%7B%7C%7D"},
      {"/jobs/get?file=My Doc_1.pdf&id=7", "/jobs/get?file=My%20Doc%5F1.pdf&id=7"},
      {"https://u:p@h:8/a/b;c?d=e&f=(g)*+,-.!$'#x", "https://u:p@h:8/a/b;c?d=e&f=(g)*+,-.!$'#x"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeJobUrl(c.in), c.out) << c.in;
}

TEST(EncodeJobUrl, ExactlyTheUnsafeSetIsEncoded) {
  int encoded = 0;
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const std::string result = EncodeJobUrl(one);
    const bool alnum = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    // The 18 structural characters are left as they are, and so are the 62 letters and digits.
    const bool structural = std::string("!#$&'()*+,-./:;=?@").find(static_cast<char>(b)) != std::string::npos;
    if (b != 0 && (alnum || structural)) {
      EXPECT_EQ(result, one) << b;
    } else {
      char expected[4];
      // "%02X" gives two upper-case hex digits, so byte 9 is expected as "%09". The buffer holds
      // three characters plus the terminator.
      std::snprintf(expected, sizeof expected, "%%%02X", b);
      EXPECT_EQ(result, expected) << b;
      ++encoded;
    }
  }
  // 256 bytes less 62 letters and digits and 18 structural characters leaves 176 encoded bytes.
  EXPECT_EQ(encoded, 176);
}

TEST(PercentEncode, UsesTheGivenEscapeAndSet) {
  ByteSet onlyA{};
  // Byte b sits at bit b % 8 of bits[b / 8]. A set bit marks a byte to encode, as the result
  // shows: only 'a' is escaped, and '=' replaces '%'.
  onlyA.bits['a' / 8] = 1 << ('a' % 8);
  EXPECT_EQ(PercentEncode("banana", '=', onlyA), "b=61n=61n=61");
}

}  // namespace
}  // namespace zelt
