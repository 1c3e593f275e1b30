#pragma once
// Runs of the program that use the same file take turns on it: an exclusive
// flock on a descriptor of the turn's own, closed on exec, so that programs
// started during the turn (lpr, the converter) do not inherit it and cannot
// hold it past the run.
#include <utility>

#include "platform/unique_fd.h"

namespace zelt {

// Waits for the exclusive flock of the open file, as long as another holder
// keeps it; a signal does not end the wait. 0, or the errno value of a failure.
int LockExclusively(int fd);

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
