/*
 * Checks that WithTrailingSeparator adds a '/' only when the folder ends in neither '/' nor '\\'.
 * An empty folder becomes "/", and trailing blanks are kept.
 */
#include "mainform/trailing_separator.h"

#include <gtest/gtest.h>

namespace zelt {
namespace {

TEST(WithTrailingSeparator, AppendsSlashUnlessEitherSeparatorEndsTheFolder) {
  const struct {
    std::string folder;
    std::string result;
  } cases[] = {
      {"/tmp", "/tmp/"},
      {"/tmp/", "/tmp/"},
      {"C:\\Temp\\", "C:\\Temp\\"},
      {"/var/tmp//", "/var/tmp//"},
      {"/a/b ", "/a/b /"},
      {"/", "/"},
      {"", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithTrailingSeparator(c.folder), c.result) << c.folder;
}

}  // namespace
}  // namespace zelt
