/*
 * Checks IsSafeZipEntryName, which accepts only names that stay inside the extraction folder, and
 * NamesOnlyTheFolder, which is true only for names made of "." segments and separators. Slash and
 * backslash both act as separators, and "." and empty inner segments are allowed. A whole ".."
 * segment anywhere, a leading separator, an empty name or an embedded NUL is refused. Dots inside
 * a segment, as in "..hidden", are ordinary characters.
 */
#include "platform/zip_entry_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelt {
namespace {

TEST(ZipEntryNameTest, NamesInsideTheFolderAreSafe) {
  for (const std::string name : {"a.pdf", "dir/", "dir/sub/x.txt", ".hidden", "..hidden", "a..b", "x/..y/z",
                                 "./a.pdf", "dir//x", "report_PRINT_TO_Office.pdf", "C:x", "\xc3\xa4.txt", "...",
                                 "./sub/", ".\\a.pdf", "./.x"}) {
    EXPECT_TRUE(IsSafeZipEntryName(name)) << name;
    EXPECT_FALSE(NamesOnlyTheFolder(name)) << name;
  }
}

// What an archiver writes for the folder it was given as ".".
TEST(ZipEntryNameTest, NamesOfTheFolderItselfAreSafeAndNameOnlyTheFolder) {
  for (const std::string name : {".", "./", "./.", "././", ".//", ".\\", "./\\.", "./././"}) {
    EXPECT_TRUE(IsSafeZipEntryName(name)) << name;
    EXPECT_TRUE(NamesOnlyTheFolder(name)) << name;
  }
}

TEST(ZipEntryNameTest, NamesThatLeaveOrMissTheFolderAreRefused) {
  // A vector of std::string keeps the explicit lengths of the two names with an embedded NUL,
  // which a list of C strings would cut short.
  for (const std::string& name : std::vector<std::string>{"", "/abs", "/", "\\abs", "..", "../evil", "a/../../evil",
                                                          "a/..", "a/../b", "..\\evil", "a\\..\\b", "//", "/.",
                                                          "\\.", "./..", "./../", ".\\..", std::string("a\0b", 3),
                                                          std::string("./\0", 3)}) {
    EXPECT_FALSE(IsSafeZipEntryName(name)) << name;
    EXPECT_FALSE(NamesOnlyTheFolder(name)) << name;
  }
}

}  // namespace
}  // namespace zelt
