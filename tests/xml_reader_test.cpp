/*
 * Checks that ReadXmlDocument refuses configuration text that leaves a key ambiguous, and that its
 * errors start with the file's URI and a line and character position. It also checks that FileUri
 * builds absolute, percent-encoded file URIs. Each read goes through ReadError, which turns an
 * EXMLConfigError into its message.
 */
#include "mainform/url_encoding.h"
#include "platform/xml_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/exceptions.h"

namespace zelt {
namespace {

// Reads content as if it came from a path containing a space, so every expected message shows the
// %20 encoding; returns "(no error)" when nothing is thrown.
std::string ReadError(const std::string& content) {
  try {
    pugi::xml_document document;
    ReadXmlDocument(content, "/cfg/a b.config", document);
  } catch (const EXMLConfigError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(ReadXmlDocument, FilesThatLeaveAKeyAmbiguousAreRefused) {
  const std::string in = "In 'file:///cfg/a%20b.config' ";
  const struct {
    std::string content;
    std::string message;
  } cases[] = {
      {"<CONFIG ProxyHost=\"a\" ProxyHost=\"b\"/>", in + "(line 1 pos 1): Duplicate attribute \"ProxyHost\""},
      {"<CONFIG>\n <x k=\"1\" k=\"2\"/></CONFIG>", in + "(line 2 pos 2): Duplicate attribute \"k\""},
      {"<CONFIG/>\n<CONFIG ProxyHost=\"b\"/>", in + "(line 2 pos 1): Junk after the root element"},
      {"<CONFIG ProxyHost=\"a\"/>\n<!-- ok -->", "(no error)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadError(c.content), c.message) << c.content;
}

TEST(ReadXmlDocument, PositionCountsCharactersFromTheLineStart) {
  const std::string in = "In 'file:///cfg/a%20b.config' ";
  // Position counts characters, not bytes: the byte order mark is skipped and each two-byte é
  // counts once, which puts the b of </b> at 18.
  EXPECT_EQ(ReadError("\xEF\xBB\xBF<CONFIG a=\"\xC3\xA9\xC3\xA9\"></b>"),
            in + "(line 1 pos 18): Start-end tags mismatch");
  EXPECT_EQ(ReadError("<CONFIG>\r<a/>\r\n\n<b></c>"), in + "(line 4 pos 6): Start-end tags mismatch");
}

TEST(FileUri, IsAbsoluteAndPercentEncoded) {
  EXPECT_EQ(FileUri("/tmp/Tavrilo for Linux/zelt.config"), "file:///tmp/Tavrilo%20for%20Linux/zelt.config");
  EXPECT_EQ(FileUri("/x/%#?\xC3\xA9"), "file:///x/%25%23%3F%C3%A9");
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(FileUri(".config/z"), "file://" + cwd + "/.config/z");
}

}  // namespace
}  // namespace zelt
