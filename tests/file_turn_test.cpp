// Whom a run waits for when it takes a turn: real processes holding real
// locks, as the kernel's table of locks shows them.
#include "platform/file_turn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/doubles.h"
#include "tests/support/lock_holder.h"

namespace zelt {
namespace {

namespace fs = std::filesystem;
using testing::LockHolder;
using testing::TempDir;
using testing::TurnIsHeld;

class FileTurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Other users may reach what lies in it, as they reach what lies in /tmp.
    fs::permissions(dir.path(), fs::perms(0755));
    testing::WriteFile(file, "an earlier print");
    fs::permissions(file, fs::perms(0644));
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms(0755));
  }

  UniqueFd OpenForTurn(const std::string& path) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_GE(fd.get(), 0) << path;
    return fd;
  }

  TempDir dir;
  const std::string file = dir / "label.txt";
  const std::string folder = dir / "LibO_Conversion";
};

// Anyone who may read a file or a folder may lock it. Only runs of the user's
// own are waited for; any other holder would hold the hidden run for ever.
TEST_F(FileTurnTest, ALockHeldByAnythingButALiveProcessOfTheUsersOwnIsRefusedAtOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "another user's process is made as root";
  using Kind = LockHolder::Kind;
  const std::string otherUser = "another user's program holds it";
  const std::string unknown = "a program that cannot be identified holds it";
  const struct {
    std::string what, path;
    int operation;
    Kind kind;
    std::string reason;
  } cases[] = {
      {"another user's exclusive lock on a readable file", file, LOCK_EX, Kind::kOtherUser, otherUser},
      {"another user's shared lock on a readable file", file, LOCK_SH, Kind::kOtherUser, otherUser},
      {"another user's lock on a folder that only its owner writes", folder, LOCK_EX, Kind::kOtherUser, otherUser},
      {"a lock left to a child by a process that has ended", file, LOCK_EX, Kind::kLeftToAChild, unknown},
      {"a lock left to a child by a process not reaped yet", file, LOCK_EX, Kind::kLeftByAZombie, unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LockHolder holder(c.path, c.operation, c.kind);
    UniqueFd fd = OpenForTurn(c.path);
    EXPECT_EQ(WithoutWaitingFor(holder, [&] { return LockExclusively(fd.get()); }), c.reason);
  }
}

// Another run's turn ends with that run, so it is waited for as long as it
// lasts, whether the run is another process or a thread of this one.
TEST_F(FileTurnTest, AHolderOfTheUsersOwnIsWaitedForUntilItLetsGo) {
  const struct {
    std::string what;
    std::function<std::function<void()>(const std::string&)> hold;  // gives the release
  } cases[] = {
      {"another process",
       [](const std::string& path) {
         auto holder = std::make_shared<LockHolder>(path, LOCK_EX);
         return [holder] { holder->Release(); };
       }},
      {"this process, through a file of its own",
       [](const std::string& path) {
         auto fd = std::make_shared<UniqueFd>(open(path.c_str(), O_RDONLY | O_CLOEXEC));
         EXPECT_EQ(flock(fd->get(), LOCK_EX), 0);
         return [fd] { fd->Close(); };
       }},
  };
  for (const auto& c : cases) {
    for (const std::string& path : {file, folder}) {
      SCOPED_TRACE(c.what + ", " + path);
      std::function<void()> release = c.hold(path);
      UniqueFd fd = OpenForTurn(path);
      auto turn = std::async(std::launch::async, [&] { return LockExclusively(fd.get()); });
      EXPECT_EQ(turn.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
      release();
      EXPECT_EQ(turn.get(), std::nullopt);
      EXPECT_TRUE(TurnIsHeld(path));
    }
  }
}

}  // namespace
}  // namespace zelt
