// A spool file written on a thread of its own while the download goes on.
#include "platform/spool_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <functional>
#include <new>
#include <string>

#include "platform/exceptions.h"
#include "tests/support/doubles.h"

namespace zelt {
namespace {

std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return data;
}

std::string ContentOf(const SpoolFile& spool) {
  std::string bytes(spool.Size(), '\0');
  if (!spool.ReadAt(0, bytes.data(), bytes.size())) return "unreadable";
  return bytes;
}

void AppendInPieces(SpoolWriter& writer, const std::string& data, size_t piece) {
  for (size_t at = 0; at < data.size(); at += piece)
    ASSERT_TRUE(writer.Append(data.data() + at, std::min(piece, data.size() - at)));
}

TEST(SpoolWriterTest, WritesEveryByteInOrder) {
  testing::TempDir folder;
  const size_t mib = 1024 * 1024;
  for (size_t size : {size_t{0}, size_t{1000}, mib, 9 * mib + 12345}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    const std::string data = Pattern(size);
    auto spool = SpoolFile::Create(folder.path());
    ASSERT_NE(spool, nullptr);
    SpoolWriter writer(*spool);
    AppendInPieces(writer, data, 16 * 1024 + 3);
    ASSERT_TRUE(writer.Finish());
    EXPECT_TRUE(ContentOf(*spool) == data) << "the file differs";
  }
}

// A file size limit makes the file stop taking bytes part-way, as a full
// disk does; whatever it did not take comes back, in order.
TEST(SpoolWriterTest, WhatTheFileDidNotTakeComesBackInOrder) {
  testing::TempDir folder;
  const std::string data = Pattern(10 * 1024 * 1024 + 5);
  auto spool = SpoolFile::Create(folder.path());
  ASSERT_NE(spool, nullptr);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 1536 * 1024;
  // Past the limit a write fails with EFBIG rather than ending the process.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool written;
  {
    SpoolWriter writer(*spool);
    AppendInPieces(writer, data, 64 * 1024);
    written = writer.Finish();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ByteBuffer rest;
    ASSERT_TRUE(writer.MoveUnwrittenTo(rest));
    EXPECT_TRUE(ContentOf(*spool) + std::string(rest.view()) == data) << "bytes were lost or changed";
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(spool->Size(), small.rlim_cur);
}

TEST(SpoolWriterTest, WriterLeftUnfinishedStopsWithoutWaitingForItsBlocks) {
  testing::TempDir folder;
  auto spool = SpoolFile::Create(folder.path());
  ASSERT_NE(spool, nullptr);
  {
    SpoolWriter writer(*spool);
    AppendInPieces(writer, Pattern(20 * 1024 * 1024), 1024 * 1024);
  }
  EXPECT_LE(spool->Size(), 20u * 1024 * 1024);
}

// What the writing throws on the thread comes out of the caller's Append or
// Finish, with its own type and message, and does not end the program.
TEST(SpoolWriterTest, WhatTheWritingThrowsReachesTheCaller) {
  testing::TempDir folder;
  const std::function<void()> throwers[] = {[] { throw std::bad_alloc(); }, [] { throw EInOutError("disk full"); }};
  const std::string names[] = {"std::bad_alloc", "disk full"};
  // A job of one block is written by Finish itself, a larger one by the
  // thread, which here fails after it has written a block.
  const struct {
    size_t size;
    int failingWrite;
  } cases[] = {{1000, 1}, {20 * 1024 * 1024, 2}};
  for (size_t kind = 0; kind < 2; ++kind) {
    for (const auto& c : cases) {
      auto spool = SpoolFile::Create(folder.path());
      ASSERT_NE(spool, nullptr);
      int writes = 0;
      std::string thrown = "nothing";
      try {
        SpoolWriter writer(*spool, [&](const char* data, size_t length) {
          if (++writes == c.failingWrite) throwers[kind]();
          return spool->Append(data, length);
        });
        const std::string data = Pattern(c.size);
        for (size_t at = 0; at < data.size(); at += 64 * 1024)
          writer.Append(data.data() + at, std::min<size_t>(64 * 1024, data.size() - at));
        writer.Finish();
      } catch (const std::bad_alloc& e) {
        thrown = e.what();
      } catch (const EInOutError& e) {
        thrown = e.what();
      }
      EXPECT_EQ(thrown, names[kind]) << c.size << " bytes";
      EXPECT_EQ(writes, c.failingWrite) << "nothing is written after the failure";
    }
  }
}

}  // namespace
}  // namespace zelt
