// The converter's profile folder on the real file system, in a temporary
// folder of the test's own: what is accepted, what is refused and why, and the
// lock that makes conversions take turns.
#include "platform/converter_profile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "tests/support/doubles.h"
#include "tests/support/lock_holder.h"

namespace zelt {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Any user other than the test's own would do; giving a folder to this one needs root.
constexpr uid_t kNobody = 65534;

// lstat reports a link itself rather than its target. The 07777 mask keeps the permission, setuid,
// setgid and sticky bits and drops the file type.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The turn is dropped at the end of the statement, so the lock is gone before the refusal text is
// returned.
std::string Refusal(const std::string& folder) {
  try {
    PrivateConverterProfile(folder).TakeTurn();
  } catch (const EConverterProfile& e) {
    return e.what();
  }
  return "(accepted)";
}

// The reason goes in without a final period, because this adds it.
std::string CannotUse(const std::string& folder, const std::string& reason) {
  return "The converter's profile folder \"" + folder + "\" cannot be used: " + reason + ".";
}

// Whether a lock on the folder, through a descriptor of its own, is refused
// at once: in this process, and in a child process.
bool LockedByOther(const std::string& folder) {
  // flock locks belong to an open file description, so a fresh open conflicts with the profile's
  // lock even in the same process.
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of blocking the test.
  const bool here = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  // If the lock was taken, it is released so the probe itself leaves nothing locked.
  if (!here) flock(fd, LOCK_UN);
  close(fd);
  const pid_t child = fork();
  if (child == 0) {
    const int childFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    // _exit skips the parent's atexit handlers and static destructors in the child. Exit status 1
    // means the lock was refused.
    _exit(flock(childFd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  const bool there = WIFEXITED(status) && WEXITSTATUS(status) == 1;
  // Both processes must see the same answer.
  EXPECT_EQ(here, there);
  return here && there;
}

class ScopedUmask {
 public:
  // umask returns the previous mask, which the destructor puts back.
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

TEST(ConverterProfileTest, AMissingFolderIsCreatedPrivateWhateverTheUmask) {
  // 0277 masks even the owner's write bit, yet the folder must come out as 0700, so its mode
  // cannot rest on the umask.
  for (mode_t mask : {0000, 0022, 0277}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    const std::string folder = dir / "LibO_Conversion";
    ScopedUmask scoped(mask);
    EXPECT_NE(PrivateConverterProfile(folder).TakeTurn(), nullptr);
    // symlink_status keeps a link at the path from passing as a folder.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder)));
    EXPECT_EQ(ModeOf(folder), 0700u);
  }
}

TEST(ConverterProfileTest, AnExistingFolderOfTheUsersOwnThatOnlyItsOwnerWritesIsUsedAsItIs) {
  // These modes include 0500, where not even the owner may write. All of them are accepted and
  // left unchanged.
  for (mode_t mode : {0700, 0755, 0711, 0500}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    const std::string folder = dir / "LibO_Conversion";
    fs::create_directory(folder);
    testing::WriteFile(folder + "/kept", "from an earlier conversion");
    chmod(folder.c_str(), mode);
    EXPECT_EQ(Refusal(folder), "(accepted)");
    EXPECT_EQ(ModeOf(folder), mode);
    // Gives the owner access again so the kept file can be read and TempDir can remove the folder.
    chmod(folder.c_str(), 0700);
    EXPECT_EQ(testing::ReadFile(folder + "/kept"), "from an earlier conversion");
  }
}

TEST(ConverterProfileTest, AFolderThatSomeoneElseControlsIsRefusedWithTheReason) {
  TempDir dir;
  const std::string privateFolder = dir / "private";
  fs::create_directory(privateFolder);
  chmod(privateFolder.c_str(), 0700);
  const struct {
    std::string name;
    std::function<void(const std::string&)> make;
    std::string reason;
  } cases[] = {
      {"link to a private folder", [&](const std::string& p) { fs::create_directory_symlink(privateFolder, p); },
       "it is a symbolic link"},
      {"dangling link", [&](const std::string& p) { fs::create_symlink(dir / "nowhere", p); },
       "it is a symbolic link"},
      {"file", [](const std::string& p) { testing::WriteFile(p, ""); }, "it is not a folder"},
      {"group-writable", [](const std::string& p) { fs::create_directory(p), chmod(p.c_str(), 0770); },
       "users other than its owner may write to it"},
      {"world-writable", [](const std::string& p) { fs::create_directory(p), chmod(p.c_str(), 0777); },
       "users other than its owner may write to it"},
      {"world-writable, sticky", [](const std::string& p) { fs::create_directory(p), chmod(p.c_str(), 01703); },
       "users other than its owner may write to it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = dir / c.name;
    c.make(folder);
    EXPECT_EQ(Refusal(folder), CannotUse(folder, c.reason));
    // The dangling link points at dir / "nowhere", which must still not exist after the refusal.
    EXPECT_FALSE(fs::exists(dir / "nowhere"));  // nothing is created through a link
  }
  // The target of the first link stays empty and unlocked: nothing was made or locked through the
  // link.
  EXPECT_TRUE(fs::is_empty(privateFolder));
  EXPECT_FALSE(LockedByOther(privateFolder));
}

TEST(ConverterProfileTest, APrivateFolderOfAnotherUserIsRefused) {
  // Changing a folder's owner to another user needs root.
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  TempDir dir;
  const std::string folder = dir / "LibO_Conversion";
  fs::create_directory(folder);
  chmod(folder.c_str(), 0700);
  // A failed chown would leave the folder the test's own, and the refusal check would mean
  // nothing.
  ASSERT_EQ(chown(folder.c_str(), kNobody, kNobody), 0);
  EXPECT_EQ(Refusal(folder), CannotUse(folder, "it belongs to another user"));
  EXPECT_TRUE(fs::is_empty(folder));
}

// Anyone may read, and so lock, a folder that only its owner may write. A
// lock that no conversion of the user's own holds would hold the hidden run
// for ever: the folder is refused at once, and left as it is.
TEST(ConverterProfileTest, AFolderThatAnythingButARunOfTheUsersOwnHoldsIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's process is made as root";
  TempDir dir;
  // 0755 lets another user's process reach the folder inside.
  fs::permissions(dir.path(), fs::perms(0755));
  const std::string folder = dir / "LibO_Conversion";
  fs::create_directory(folder);
  chmod(folder.c_str(), 0755);
  const struct {
    testing::LockHolder::Kind kind;
    std::string reason;
  } cases[] = {
      {testing::LockHolder::Kind::kOtherUser, "another user's program holds it"},
      {testing::LockHolder::Kind::kLeftToAChild, "a program that cannot be identified holds it"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    testing::LockHolder holder(folder, LOCK_EX, c.kind);
    // The refusal must come while the lock is still held.
    EXPECT_EQ(testing::WithoutWaitingFor(holder, [&] { return Refusal(folder); }), CannotUse(folder, c.reason));
    // A refused folder keeps its mode.
    EXPECT_EQ(ModeOf(folder), 0755u);
  }
}

// The parent "missing" does not exist, so creation fails and the system's error text ends the
// reason.
TEST(ConverterProfileTest, AFolderThatCannotBeMadeIsRefusedWithTheSystemsReason) {
  TempDir dir;
  EXPECT_EQ(Refusal(dir / "missing/LibO_Conversion"),
            CannotUse(dir / "missing/LibO_Conversion", "it cannot be created: No such file or directory"));
}

TEST(ConverterProfileTest, TheFolderIsLockedForOthersWhileTheTurnLasts) {
  TempDir dir;
  const std::string folder = dir / "LibO_Conversion";
  // The profile outlives the turn, so the test shows that the lock belongs to the turn.
  PrivateConverterProfile profile(folder);
  {
    auto turn = profile.TakeTurn();
    EXPECT_TRUE(LockedByOther(folder));
  }
  // After the turn leaves scope, the folder is free again even though the profile still exists.
  EXPECT_FALSE(LockedByOther(folder));
}

TEST(ConverterProfileTest, ASecondTurnWaitsUntilTheFirstEnds) {
  TempDir dir;
  const std::string folder = dir / "LibO_Conversion";
  // Taken from a temporary profile, so this turn outlives the object that made it.
  auto first = PrivateConverterProfile(folder).TakeTurn();
  auto second = std::async(std::launch::async, [&] { return PrivateConverterProfile(folder).TakeTurn(); });
  // Still waiting after 300 ms: a lock held by a turn of the user's own makes TakeTurn wait
  // instead of refusing.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  first.reset();
  // Dropping the first turn lets the second take the lock, and the second now holds it.
  auto turn = second.get();
  EXPECT_TRUE(LockedByOther(folder));
}

}  // namespace
}  // namespace zelt
