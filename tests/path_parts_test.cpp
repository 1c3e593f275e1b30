/*
 * Checks how paths split into file name, folder and extension, and that lower-casing changes only
 * ASCII capitals. One table drives all three splitters, and each row is labelled with its path
 * when it fails.
 */
#include <gtest/gtest.h>

#include <string>

#include "mainform/path_parts.h"

namespace zelt {
namespace {

TEST(PathPartsTest, NameFolderAndExtensionOfAPath) {
  // Slash and backslash both end the folder. The extension comes from the name alone, from its
  // last dot on. So "/tmp/dir.x\\name" has none, ".hidden" is all extension, and "trailing." gives
  // ".".
  const struct {
    std::string path, name, folder, extension;
  } cases[] = {
      {"/tmp/Report.DOCX", "Report.DOCX", "/tmp", ".DOCX"},
      {"/tmp/scan.2013.PNG", "scan.2013.PNG", "/tmp", ".PNG"},
      {"/x.doc", "x.doc", "/", ".doc"},
      {"//x.doc", "x.doc", "//", ".doc"},
      {"/tmp//x", "x", "/tmp//", ""},
      {"tmp/x.txt", "x.txt", "tmp", ".txt"},
      {"a.doc.doc", "a.doc.doc", "", ".doc"},
      {"noext", "noext", "", ""},
      {"", "", "", ""},
      {"/tmp/", "", "/tmp", ""},
      {"/", "", "/", ""},
      {"/tmp/my.d/file", "file", "/tmp/my.d", ""},
      {"C:\\jobs\\a.PDF", "a.PDF", "C:\\jobs", ".PDF"},
      {"/tmp/a\\b.jpg", "b.jpg", "/tmp/a", ".jpg"},
      {"/tmp/dir.x\\name", "name", "/tmp/dir.x", ""},
      {"\\x.png", "x.png", "\\", ".png"},
      {"/tmp/PW=3/.hidden", ".hidden", "/tmp/PW=3", ".hidden"},
      {"/tmp/trailing.", "trailing.", "/tmp", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExtractFileName(c.path), c.name);
    EXPECT_EQ(ExtractFileDir(c.path), c.folder);
    EXPECT_EQ(ExtractFileExt(c.path), c.extension);
  }
}

TEST(PathPartsTest, LowerCaseTouchesOnlyAsciiCapitals) {
  EXPECT_EQ(LowerCaseAscii(".JPG"), ".jpg");
  // '@', '[', '`' and '{' sit just outside 'A'-'Z' and 'a'-'z', so they must come through
  // unchanged.
  EXPECT_EQ(LowerCaseAscii("AZaz09@[`{"), "azaz09@[`{");
  // UTF-8 capitals (here "Ä" and "É") stay as they are, byte for byte.
  EXPECT_EQ(LowerCaseAscii("\xC3\x84\xC3\x89.PnG"), "\xC3\x84\xC3\x89.png");
  // The explicit length keeps the embedded NUL, so the check shows that bytes after it are still
  // converted.
  EXPECT_EQ(LowerCaseAscii(std::string("A\0B", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace zelt
