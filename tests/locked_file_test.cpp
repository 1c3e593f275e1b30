/*
 * Checks that LockedFile's Read-then-Replace guards a file shared between runs. The run whose Read
 * came first may Replace. A later reader, or one whose Read found no file that someone else then
 * created, gets an EInOutError naming the path, and the file stays as it was. An entry count of 1
 * shows that no temporary or lock file is left beside the file.
 */
#include "platform/locked_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/exceptions.h"
#include "tests/support/doubles.h"

namespace zelt {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Turns a thrown EInOutError into its message, and returns "(no error)" when Replace succeeds.
std::string ReplaceError(LockedFile& file, const std::string& content) {
  try {
    file.Replace(content);
  } catch (const EInOutError& e) {
    return e.what();
  }
  return "(no error)";
}

size_t EntryCount(const std::string& folder) {
  return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator());
}

TEST(LockedFile, OfTwoRunsThatReadTheSameFileOnlyOneWrites) {
  TempDir dir;
  const std::string path = dir / "settings";
  WriteFile(path, "old");
  LockedFile first, second;
  std::string content;
  ASSERT_TRUE(first.Read(path, content));
  ASSERT_TRUE(second.Read(path, content));
  EXPECT_EQ(ReplaceError(second, "second"), "Unable to create file \"" + path + "\"");
  EXPECT_EQ(ReadFile(path), "old");
  first.Replace("first");
  EXPECT_EQ(ReadFile(path), "first");
  EXPECT_EQ(EntryCount(dir.path()), 1u);
}

TEST(LockedFile, AFileCreatedMeanwhileByAnotherRunIsNotOverwritten) {
  TempDir dir;
  const std::string path = dir / "settings";
  LockedFile file;
  std::string content = "stale";
  // For a missing file, Read returns false and clears the content.
  ASSERT_FALSE(file.Read(path, content));
  EXPECT_EQ(content, "");
  WriteFile(path, "theirs");
  EXPECT_EQ(ReplaceError(file, "mine"), "Unable to create file \"" + path + "\"");
  EXPECT_EQ(ReadFile(path), "theirs");
  EXPECT_EQ(EntryCount(dir.path()), 1u);
}

}  // namespace
}  // namespace zelt
