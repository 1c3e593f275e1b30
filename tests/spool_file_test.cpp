// Unnamed files that a download goes to, and copies out of them.
#include "platform/spool_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/doubles.h"

namespace zelt {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Creates the spool and appends the bytes in one call; a spool that was made but refused the bytes
// is dropped, so callers see nullptr for either failure and need one check.
std::unique_ptr<SpoolFile> SpoolWith(const std::string& folder, const std::string& bytes) {
  std::unique_ptr<SpoolFile> spool = SpoolFile::Create(folder);
  if (spool && !spool->Append(bytes.data(), bytes.size())) spool.reset();
  return spool;
}

TEST(SpoolFileTest, HoldsTheBytesWithoutANameInTheFolder) {
  TempDir folder;
  // The explicit length of 13 keeps the embedded NUL, which a char-pointer constructor would stop
  // at: "printer" is 7 bytes, then NUL, "data" and 0xff.
  const std::string bytes("printer\0data\xff", 13);
  auto spool = SpoolWith(folder.path(), bytes);
  ASSERT_NE(spool, nullptr);
  EXPECT_TRUE(fs::is_empty(folder.path()));
  EXPECT_EQ(spool->Size(), bytes.size());
  std::string back(5, '\0');
  // Offset 7 is the NUL after "printer", so the five bytes read are NUL followed by "data".
  ASSERT_TRUE(spool->ReadAt(7, back.data(), 5));
  EXPECT_EQ(back, std::string("\0data", 5));
  // From offset 10 only 3 of the 13 bytes remain, so a five-byte read must fail rather than return
  // a short read.
  EXPECT_FALSE(spool->ReadAt(10, back.data(), 5)) << "read past the end";
}

TEST(SpoolFileTest, FolderThatCannotHoldOneGivesNone) {
  TempDir folder;
  // Three paths no spool can be made in: one that does not exist, one that is a regular file, and
  // one holding a NUL that no C path can carry.
  WriteFile(folder / "file", "x");
  for (const std::string& path : {folder / "missing", folder / "file", std::string(folder.path() + '\0' + "x")})
    EXPECT_EQ(SpoolFile::Create(path), nullptr) << path;
}

TEST(SpoolFileTest, LinkGivesTheFileItsNameOnceAndOnlyWhereNothingBearsIt) {
  TempDir folder;
  // With umask 022 a file created with open's usual 0666 would be 0644, so finding the saved file
  // 0600 shows the spool sets its mode itself.
  mode_t old = umask(022);
  auto spool = SpoolWith(folder.path(), "job bytes");
  umask(old);
  ASSERT_NE(spool, nullptr);
  WriteFile(folder / "taken", "keep");
  // A dangling symlink: linking over it must fail and must not create the target it points to,
  // which the checks below confirm.
  fs::create_symlink(folder / "absent", folder / "link");

  EXPECT_FALSE(spool->LinkAs(folder / "taken"));
  EXPECT_FALSE(spool->LinkAs(folder / "link"));
  // The parent directory does not exist, so the name cannot be made.
  EXPECT_FALSE(spool->LinkAs(folder / "missing/name"));
  ASSERT_TRUE(spool->LinkAs(folder / "saved"));
  EXPECT_FALSE(spool->LinkAs(folder / "again")) << "a named file was linked a second time";

  EXPECT_EQ(ReadFile(folder / "saved"), "job bytes");
  EXPECT_EQ(ReadFile(folder / "taken"), "keep");
  EXPECT_FALSE(fs::exists(folder / "absent"));
  EXPECT_FALSE(fs::exists(folder / "again"));
  struct stat entry;
  ASSERT_EQ(stat((folder / "saved").c_str(), &entry), 0);
  EXPECT_EQ(entry.st_mode & 0777, 0600u) << "a named spool is a saved file, the user's alone";
  // Dropping the spool after naming it must leave the named file with its contents.
  spool.reset();
  EXPECT_EQ(ReadFile(folder / "saved"), "job bytes") << "the named file went with the spool";
}

TEST(CopyFileRangeTest, CopiesExactlyTheRangeWhereverItGoes) {
  TempDir folder;
  std::string bytes(3 * 1024 * 1024, '\0');
  // Mixing i*7 with i/4099 makes the pattern unlikely to repeat, so a shifted or duplicated block
  // would not match by chance.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4099);
  auto spool = SpoolWith(folder.path(), bytes);
  ASSERT_NE(spool, nullptr);

  // A file, which the kernel copies to by itself; a pipe, which it cannot,
  // so the bytes go through memory.
  for (const std::string& where : {std::string("file"), std::string("pipe")}) {
    SCOPED_TRACE(where);
    const uint64_t offset = 1234567;
    // The range starts at 1234567 and ends 89 bytes before the end: 3145728 - 1234567 - 89 =
    // 1911072 bytes.
    const size_t size = bytes.size() - offset - 89;
    size_t copied = 0;
    std::string arrived;
    if (where == "file") {
      int to = open((folder / "copy").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(to, 0);
      EXPECT_EQ(CopyFileRange(spool->fd(), offset, size, to, copied), 0);
      close(to);
      arrived = ReadFile(folder / "copy");
    } else {
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      // A pipe's buffer holds far less than the range, so this thread must drain it while the copy
      // runs or the copy would block for good.
      std::thread reader([&] {
        char block[65536];
        for (ssize_t got; (got = read(ends[0], block, sizeof block)) > 0;) arrived.append(block, got);
      });
      EXPECT_EQ(CopyFileRange(spool->fd(), offset, size, ends[1], copied), 0);
      // Closing the write end gives the reader end-of-file, so join returns.
      close(ends[1]);
      reader.join();
      close(ends[0]);
    }
    EXPECT_EQ(copied, size);
    EXPECT_TRUE(arrived == bytes.substr(offset, size)) << "the copy differs";
  }
}

TEST(CopyFileRangeTest, ReportsTheFailureAndWhatArrived) {
  TempDir folder;
  auto spool = SpoolWith(folder.path(), "0123456789");
  ASSERT_NE(spool, nullptr);
  // Starting at 99 shows that copied is set, not added to.
  size_t copied = 99;
  // /dev/full fails every write with ENOSPC; where the device is absent this part is skipped.
  if (fs::exists("/dev/full")) {
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    EXPECT_EQ(CopyFileRange(spool->fd(), 0, 10, full, copied), ENOSPC);
    EXPECT_EQ(copied, 0u);
    close(full);
  }
  // A source shorter than the range: what there was, and no failure.
  int to = open((folder / "short").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(to, 0);
  // The source holds 10 bytes, so from offset 4 only 6 remain: copied is 6 and the result is 0
  // although 100 were asked for.
  EXPECT_EQ(CopyFileRange(spool->fd(), 4, 100, to, copied), 0);
  close(to);
  EXPECT_EQ(copied, 6u);
  EXPECT_EQ(ReadFile(folder / "short"), "456789");
}

}  // namespace
}  // namespace zelt
