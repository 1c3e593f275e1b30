#pragma once
// A TCP listener on the loopback interface for tests of real connections.
#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace zelt::testing {

class LoopbackListener {
 public:
  // Listens on 127.0.0.1 (or ::1 for AF_INET6) on a port the system picks.
  explicit LoopbackListener(int family = AF_INET, int backlog = 8);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // False when the address family is not available on this machine.
  bool listening() const { return fd_ >= 0; }
  int port() const { return port_; }

  // Connections accepted from now on take in only a few KiB before the sender
  // has to wait, as a printer's small buffer does.
  void ShrinkReceiveBuffer();
  // In the background: accepts one connection and reads from it until the peer
  // closes or `limit` bytes have come, then closes it.
  void AcceptAndRead(size_t limit = SIZE_MAX);
  // In the background: accepts one connection and never reads from it, until
  // Received() is called or a bound of some seconds has passed; then closes it.
  void AcceptAndStall();
  // In the background: accepts one connection, reads `bytes` from it every
  // `pauseMs` until `slowPart` bytes have come, then the rest at full speed
  // until the peer closes.
  void AcceptAndReadSlowly(size_t bytes, int pauseMs, size_t slowPart);
  // In the background: accepts one connection, reads an HTTP request up to
  // the blank line that ends its head, answers with `reply` and closes.
  void AnswerOneRequest(std::string reply);
  // Waits for the background reader and returns the bytes it read.
  std::string Received();
  // True when a connection waits to be accepted within `waitMs`.
  bool ConnectionWaiting(int waitMs) const;

 private:
  void Serve(size_t limit);
  int AcceptOne();
  void ReadSlowly(int peer, size_t bytes, int pauseMs, size_t slowPart);
  void ServeRequest(const std::string& reply);

  int fd_ = -1;
  int port_ = 0;
  std::thread reader_;
  std::string received_;
  std::atomic<bool> released_{false};
};

// A loopback port on which nothing listens: bound but never listening, and
// held for the object's life so that no other test can take it meanwhile.
class DeadLoopbackPort {
 public:
  DeadLoopbackPort();
  ~DeadLoopbackPort();
  DeadLoopbackPort(const DeadLoopbackPort&) = delete;
  DeadLoopbackPort& operator=(const DeadLoopbackPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace zelt::testing
