#pragma once
// Writing to a connection whose peer has gone raises SIGPIPE, which would end
// the program; where the write itself cannot be told not to (TLS inside
// libcurl, sendfile), the signal is held off for the calling thread instead.
#include <signal.h>

namespace zelt {

// Blocks SIGPIPE on this thread for the object's life and drops one that
// arrived meanwhile, so the failed write reports EPIPE and the rest of the
// program's signal handling stays as it was.
class SigpipeBlocked {
 public:
  SigpipeBlocked();
  ~SigpipeBlocked();
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace zelt
