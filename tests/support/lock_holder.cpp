#include "tests/support/lock_holder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace zelt::testing {
namespace {

// In the child of a forked test: only calls that are safe there.
[[noreturn]] void HoldLock(const std::string& path, int operation, LockHolder::Kind kind, int ready, int release) {
  if (kind == LockHolder::Kind::kOtherUser && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(1);
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0 || flock(fd, operation) != 0) _exit(1);
  const bool leave = kind == LockHolder::Kind::kLeftToAChild || kind == LockHolder::Kind::kLeftByAZombie;
  // The child shares the locked open file, and with it the lock.
  if (leave && fork() != 0) _exit(0);
  const char locked = 'y';
  if (write(ready, &locked, 1) != 1) _exit(1);
  char ignored;
  while (read(release, &ignored, 1) > 0) {
  }
  // The end of `ready` tells the test that this process has ended.
  _exit(0);
}

}  // namespace

LockHolder::LockHolder(const std::string& path, int operation, Kind kind) {
  int ready[2], release[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  locker_ = fork();
  if (locker_ == 0) {
    close(ready[0]);
    close(release[1]);
    HoldLock(path, operation, kind, ready[1], release[0]);
  }
  close(ready[1]);
  close(release[0]);
  ready_ = ready[0];
  release_ = release[1];
  char locked = 'n';
  if (read(ready_, &locked, 1) != 1 || locked != 'y') ADD_FAILURE() << "the other process could not lock " << path;
  if (kind == Kind::kLeftToAChild) lockerReaped_ = waitpid(locker_, nullptr, 0) == locker_;
  if (kind == Kind::kLeftByAZombie) {
    siginfo_t ended;
    waitid(P_PID, locker_, &ended, WEXITED | WNOWAIT);
  }
}

void LockHolder::Release() {
  if (release_ < 0) return;
  close(release_);
  release_ = -1;
  char ignored;
  while (read(ready_, &ignored, 1) > 0) {
  }
  close(ready_);
  if (!lockerReaped_) waitpid(locker_, nullptr, 0);
}

}  // namespace zelt::testing
