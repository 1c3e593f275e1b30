/*
 * Checks ShortenedForBox against kMaxBoxTextCharacters, which counts characters rather than bytes.
 * A text of at most kBound characters comes back byte for byte, whatever the byte length of its
 * characters. A longer text keeps exactly its first kBound whole characters, followed by
 * kEllipsis.
 */
#include "platform/box_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zelt {
namespace {

// Controls the character count separately from the byte count.
std::string Repeated(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

constexpr size_t kBound = kMaxBoxTextCharacters;
const std::string kEllipsis = "\xE2\x80\xA6";

TEST(ShortenedForBoxTest, TextsUpToTheBoundStayByteForByte) {
  for (const std::string& text : {std::string(), std::string("The specified printer name \"Lab\" does not exist."),
                                  std::string(kBound, 'x'),
                                  // Two, three and four bytes a character: more bytes than the bound.
                                  Repeated("\xC3\xA4", kBound), Repeated("\xE2\x82\xAC", kBound - 2) + "\r\n",
                                  Repeated("\xF0\x9F\x96\xA8", kBound)}) {
    // The trace shows the byte length, since the texts are too long to print usefully.
    SCOPED_TRACE(text.size());
    EXPECT_EQ(ShortenedForBox(text), text);
  }
}

TEST(ShortenedForBoxTest, LongerTextsKeepTheirFirstCharactersWhole) {
  // A single character over the bound is enough to cause a cut.
  EXPECT_EQ(ShortenedForBox(std::string(kBound + 1, 'x')), std::string(kBound, 'x') + kEllipsis);
  // With two-byte characters, the cut falls at byte 2 * kBound, on a character boundary, and never
  // inside a sequence.
  EXPECT_EQ(ShortenedForBox(Repeated("\xC3\xA4", kBound + 1)), Repeated("\xC3\xA4", kBound) + kEllipsis);
  // The character at the cut is four bytes long and stands across the bound.
  EXPECT_EQ(ShortenedForBox(std::string(kBound - 1, 'x') + Repeated("\xF0\x9F\x96\xA8", 2)),
            std::string(kBound - 1, 'x') + "\xF0\x9F\x96\xA8" + kEllipsis);
  // 16 << 20 bytes of 'P' still yield only kBound bytes plus the ellipsis; since everything is
  // ASCII, bytes and characters count the same.
  const std::string huge = "The specified printer name \"" + std::string(16 << 20, 'P') + "\" does not exist";
  EXPECT_EQ(ShortenedForBox(huge), huge.substr(0, kBound) + kEllipsis);
}

}  // namespace
}  // namespace zelt
