/*
 * Holds off SIGPIPE for the calling thread while the object lives, and removes any SIGPIPE left
 * pending before the old mask returns, so that it is never delivered.
 */
#include "platform/sigpipe_blocked.h"

#include <pthread.h>

namespace zelt {
namespace {

sigset_t JustSigpipe() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  return pipe;
}

void DropPendingSigpipe() {
  sigset_t pending;
  sigpending(&pending);
  if (!sigismember(&pending, SIGPIPE)) return;
  const sigset_t pipe = JustSigpipe();
  timespec now{};
  // A zero time-out makes sigtimedwait take the pending signal without waiting.
  sigtimedwait(&pipe, nullptr, &now);
}

}  // namespace

SigpipeBlocked::SigpipeBlocked() {
  const sigset_t pipe = JustSigpipe();
  pthread_sigmask(SIG_BLOCK, &pipe, &previous_);
}

SigpipeBlocked::~SigpipeBlocked() {
  // Only when SIGPIPE was unblocked before: under the caller's own block, a pending one stays for
  // the caller.
  if (!sigismember(&previous_, SIGPIPE)) DropPendingSigpipe();
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace zelt
