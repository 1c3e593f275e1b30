// The one conversion between the locale's character set and UTF-8.
#include "platform/locale_text.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_locale.h"

namespace zelt {
namespace {

using Converted = std::optional<std::string>;

TEST(LocaleTextTest, Utf8Locale) {
  // Under C.UTF-8 both directions only validate: valid UTF-8 passes unchanged, and malformed bytes
  // give nullopt instead of being copied.
  testing::ScopedLocale utf8("C.UTF-8");
  EXPECT_EQ(LocaleCharset(), "UTF-8");
  EXPECT_EQ(LocaleToUtf8("J\xC3\xA9r\xC3\xB4me"), Converted("J\xC3\xA9r\xC3\xB4me"));
  // 0xFF never occurs in UTF-8.
  EXPECT_EQ(LocaleToUtf8("\xFF\xFE"), std::nullopt);
  EXPECT_EQ(Utf8ToLocale("5 \xE2\x82\xAC"), Converted("5 \xE2\x82\xAC"));
  // A lone 0xC3 lead byte is cut short.
  EXPECT_EQ(Utf8ToLocale("\xC3"), std::nullopt);
  // An empty string converts to an empty string, not to a failure.
  EXPECT_EQ(LocaleToUtf8(""), Converted(""));
}

TEST(LocaleTextTest, SingleByteLocales) {
  {
    // The inner block ends the Latin-1 locale before the C locale is set.
    testing::ScopedLatin1Locale latin1;
    EXPECT_EQ(LocaleCharset(), "ISO-8859-1");
    // Each byte above 0x7F becomes two UTF-8 bytes: 0xE9 becomes C3 A9, and 0xFF becomes C3 BF.
    EXPECT_EQ(LocaleToUtf8("J\xE9r\xF4me \xFF"), Converted("J\xC3\xA9r\xC3\xB4me \xC3\xBF"));
    EXPECT_EQ(Utf8ToLocale("J\xC3\xA9r\xC3\xB4me \xC3\xBF"), Converted("J\xE9r\xF4me \xFF"));
    EXPECT_EQ(Utf8ToLocale("5 \xE2\x82\xAC"), std::nullopt);  // no euro sign in Latin-1
    EXPECT_EQ(Utf8ToLocale("\xE9"), std::nullopt);            // not UTF-8
  }
  // In the C locale only ASCII converts, and bytes above 0x7F fail in both directions.
  testing::ScopedLocale ascii("C");
  EXPECT_EQ(LocaleToUtf8("plain ASCII"), Converted("plain ASCII"));
  EXPECT_EQ(LocaleToUtf8("\xE9"), std::nullopt);
  EXPECT_EQ(Utf8ToLocale("\xC3\xA9"), std::nullopt);
}

}  // namespace
}  // namespace zelt
