// The size an XPM file declares, read before the picture is decoded.
#include "platform/xpm_header.h"

#include <gtest/gtest.h>

namespace zelt::testing {
namespace {

TEST(XpmHeaderTest, TheSizeIsTheFirstTwoNumbersOfTheFirstString) {
  // The cases show that quoted numbers inside a comment are skipped, as is a brace inside one.
  // Leading blanks, a plus sign and tabs are accepted, and a negative width is returned as is.
  const struct {
    const char* text;
    int64_t width, height;
  } cases[] = {
      {"/* XPM */\nstatic char *a[] = {\n\"3 2 2 1\",\n\"r c #FF0000\"", 3, 2},
      {"/* XPM */ static char *a[] = { /* \"9 9 1 1\" */ \"16384 16384 1 1\"", 16384, 16384},
      {"/* XPM */{/*{*/\"  +7\t8 1 1\"", 7, 8},
      {"/* XPM */{\"-5 8 1 1\"", -5, 8},
  };
  for (const auto& c : cases) {
    const auto size = XpmDeclaredSize(c.text);
    ASSERT_TRUE(size.has_value()) << c.text;
    EXPECT_EQ(size->width, c.width) << c.text;
    EXPECT_EQ(size->height, c.height) << c.text;
  }
}

TEST(XpmHeaderTest, ATextWithoutAWholeHeaderStringHasNoSize) {
  // There is no size without the XPM marker, a closed header string, two numbers, and values that
  // fit. A string inside an unclosed comment does not count.
  for (const char* text : {"", "this is not a picture", "/* XPM */ static char *a[] = ", "/* XPM */ {\"16384 16384",
                           "/* XPM */ { /* \"1 1 1 1\"", "/* XPM */ {\"wide tall\"", "{\"1 1 1 1\"}",
                           "/* XPM */ {\"99999999999999999999999 1\""})
    EXPECT_FALSE(XpmDeclaredSize(text).has_value()) << text;
}

}  // namespace
}  // namespace zelt::testing
