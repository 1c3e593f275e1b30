// Bytes of a job in memory or in a spool file, read the same way.
#include "platform/byte_range.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/doubles.h"

namespace zelt {
namespace {

TEST(ByteRangeTest, RangeInAFileReadsAsTheSameBytesInMemory) {
  testing::TempDir folder;
  // A "|" only past the first search block, another near the end.
  std::string bytes = "tavPF:" + std::string(70000, 'n') + "|" + std::string(100, 'b') + "|z";
  auto spool = SpoolFile::Create(folder.path());
  ASSERT_NE(spool, nullptr);
  ASSERT_TRUE(spool->Append(("header" + bytes).data(), bytes.size() + 6));
  const ByteRange inFile(*spool, 6, bytes.size());
  const ByteRange inMemory(bytes);

  for (const ByteRange& range : {inMemory, inFile}) {
    SCOPED_TRACE(range.file() ? "in a file" : "in memory");
    EXPECT_EQ(range.size(), bytes.size());
    EXPECT_EQ(range.Read(0, 8), "tavPF:nn");
    EXPECT_EQ(range.Read(bytes.size() - 3, 100), "b|z");
    EXPECT_EQ(range.Read(bytes.size() + 5, 1), "");
    EXPECT_EQ(range.find('|'), 70006u);
    EXPECT_EQ(range.find('|', 70007), bytes.size() - 2);
    EXPECT_EQ(range.find('#'), ByteRange::npos);
    EXPECT_EQ(range.find('|', bytes.size()), ByteRange::npos);
    const ByteRange rest = range.substr(70007);
    EXPECT_EQ(rest.size(), 102u);
    EXPECT_EQ(rest.Read(0, 200), std::string(100, 'b') + "|z");
    EXPECT_EQ(rest.find('|'), 100u);
    EXPECT_EQ(range.substr(bytes.size() + 9).size(), 0u);
  }
  EXPECT_EQ(inFile.substr(70007).offset(), 6u + 70007u);
}

}  // namespace
}  // namespace zelt
