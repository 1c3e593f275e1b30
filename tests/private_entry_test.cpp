// Files and folders made for what a run writes.
#include "platform/private_entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "tests/support/doubles.h"

namespace zelt {
namespace {

// Under umask 0277 a plain mkdir with mode 0700 would give 0500, so the expected 0700 shows the
// mode is set whatever the umask; the result is 0 or an errno value, not -1.
TEST(MakePrivateFolder, MakesTheOwnersFolderAndLeavesAnyOtherAlone) {
  testing::TempDir dir;
  const mode_t old = umask(0277);
  const int made = MakePrivateFolder(AT_FDCWD, dir / "new");
  umask(old);
  EXPECT_EQ(made, 0);
  EXPECT_EQ(testing::ModeOf(dir / "new"), "0700");

  ASSERT_EQ(mkdir((dir / "there").c_str(), 0755), 0);
  // mkdir's mode is masked by the umask, so chmod sets exactly 0755 before the call that must
  // leave it alone.
  chmod((dir / "there").c_str(), 0755);
  EXPECT_EQ(MakePrivateFolder(AT_FDCWD, dir / "there"), EEXIST);
  EXPECT_EQ(testing::ModeOf(dir / "there"), "0755");
  EXPECT_EQ(MakePrivateFolder(AT_FDCWD, dir / "missing/new"), ENOENT);
}

TEST(CreatePrivateFile, MakesANewFileTheOwnersAloneAndNothingElse) {
  testing::TempDir dir;
  const mode_t old = umask(0277);
  // The same umask would turn 0600 into 0400, so 0600 shows the file mode is forced too.
  const int fd = CreatePrivateFile(AT_FDCWD, dir / "new", O_WRONLY);
  umask(old);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(testing::ModeOf(dir / "new"), "0600");

  // Whatever bears the name already, even a link to nowhere, is left alone.
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "link").c_str()), 0);
  // An ordinary file and a dangling symlink both count as taken, each giving -1 with errno EEXIST.
  for (const std::string name : {"new", "link"}) {
    EXPECT_EQ(CreatePrivateFile(AT_FDCWD, dir / name, O_WRONLY), -1) << name;
    EXPECT_EQ(errno, EEXIST) << name;
  }
  // The link was not followed, so its missing target was never created.
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

}  // namespace
}  // namespace zelt
