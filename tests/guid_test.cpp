/*
 * Checks that NewGuidText returns a braced, upper-case 8-4-4-4-12 hex GUID on every call, and that
 * 1000 calls give 1000 different texts.
 */
#include "platform/guid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

namespace zelt {
namespace {

TEST(GuidTest, EveryCallGivesANewBracedUpperCaseGuid) {
  const std::regex form("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string guid = NewGuidText();
    ASSERT_TRUE(std::regex_match(guid, form)) << guid;
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace zelt
