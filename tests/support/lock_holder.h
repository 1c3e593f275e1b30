#pragma once
// Another process that holds a flock on a file until the object goes away,
// and a bound on a test's wait for a lock that such a process holds.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <future>
#include <string>

namespace zelt::testing {

// Tests run as root: this is "another user" of the machine.
inline constexpr uid_t kNobody = 65534;

class LockHolder {
 public:
  enum class Kind {
    kSameUser,       // a child of the test, of the test's own user
    kOtherUser,      // a child of the test that becomes kNobody before it opens the file
    kLeftToAChild,   // the locker forks, and exits (reaped) leaving the lock to its child
    kLeftByAZombie,  // the same, with the locker not reaped yet
  };

  // Returns once the lock is held; a holder that could not lock fails the test.
  LockHolder(const std::string& path, int operation, Kind kind = Kind::kSameUser);
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  ~LockHolder() { Release(); }

  // Returns once every process that held the lock has ended.
  void Release();

 private:
  pid_t locker_ = -1;
  bool lockerReaped_ = false;
  int ready_ = -1;
  int release_ = -1;
};

// The result of `take` (a call that locks), run on a thread of its own. While
// `holder` holds the lock, the call must not wait for it: when it still waits
// after a bound, the test fails and the holder lets go, so that it can end.
template <typename Take>
auto WithoutWaitingFor(LockHolder& holder, Take take) -> decltype(take()) {
  auto result = std::async(std::launch::async, take);
  if (result.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
    ADD_FAILURE() << "the lock was waited for";
    holder.Release();
  }
  return result.get();
}

}  // namespace zelt::testing
