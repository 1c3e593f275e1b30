#pragma once
// Runs of the program that use the same file take turns on it: an exclusive
// flock on a descriptor of the turn's own, closed on exec, so that programs
// started during the turn (lpr, the converter) do not inherit it and cannot
// hold it past the run.
#include <optional>
#include <string>
#include <utility>

#include "platform/unique_fd.h"

namespace zelt {

// Takes the exclusive flock of the open file. It waits as long as every
// holder is a live process of this process's effective user (another run's
// turn, which ends with that run); a signal does not end the wait. Anyone who
// can read the file can lock it, so a holder of any other kind (another
// user's program, or one that cannot be seen or no longer runs and left the
// lock to a child) would hold this hidden run for ever: the lock is refused
// at once. Gives nothing once locked, else the reason, as in "another user's
// program holds it".
std::optional<std::string> LockExclusively(int fd);

// A turn that LockExclusively gave: it ends with the object, or before with End.
class FileTurn {
 public:
  FileTurn() = default;
  explicit FileTurn(UniqueFd locked) : fd_(std::move(locked)) {}
  FileTurn(FileTurn&&) = default;
  FileTurn& operator=(FileTurn&& other) noexcept {
    End();
    fd_ = std::move(other.fd_);
    return *this;
  }
  ~FileTurn() { End(); }

  // The descriptor may share its lock with others (a duplicate of a file that
  // stays open), so the lock is given up before the descriptor is closed.
  void End();

 private:
  UniqueFd fd_{-1};
};

}  // namespace zelt
