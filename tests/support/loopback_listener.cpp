/*
 * Binds a TCP socket to loopback on a port the kernel picks, then starts a background thread that
 * accepts one connection and reads all of it, up to a limit, slowly, not at all, or as an HTTP
 * request it answers. Each reader waits at most kAcceptWaitMs for the connection, so a test that
 * never connects does not hang. Only that thread writes received_, and Received() returns it after
 * joining. released_ lets Received() and the destructor end a stalling reader early.
 */
#include "tests/support/loopback_listener.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace zelt::testing {
namespace {

// Long enough for any test, short enough that a test that never connects
// does not hang the run.
constexpr int kAcceptWaitMs = 20000;

// Port 0 in the zeroed address lets the kernel choose; getsockname reads the chosen port back.
// Returns -1 on any failure, for example when IPv6 is off.
int BindLoopback(int family, int& port) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_storage address{};
  socklen_t length;
  if (family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_loopback;
    length = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof *v4;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) < 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) < 0) {
    close(fd);
    return -1;
  }
  port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                  : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  return fd;
}

}  // namespace

LoopbackListener::LoopbackListener(int family, int backlog) {
  fd_ = BindLoopback(family, port_);
  // A failed listen leaves fd_ at -1, which listening() reports as false.
  if (fd_ >= 0 && listen(fd_, backlog) < 0) {
    close(fd_);
    fd_ = -1;
  }
}

LoopbackListener::~LoopbackListener() {
  // Setting released_ ends a stalling reader; the other readers run until their peer closes, their
  // limit is reached or the accept wait runs out.
  released_ = true;
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) close(fd_);
}

void LoopbackListener::AcceptAndRead(size_t limit) {
  reader_ = std::thread([this, limit] { Serve(limit); });
}

std::string LoopbackListener::Received() {
  released_ = true;
  if (reader_.joinable()) reader_.join();
  return received_;
}

bool LoopbackListener::ConnectionWaiting(int waitMs) const {
  pollfd entry{fd_, POLLIN, 0};
  // A listening socket polls readable when a connection is queued; a timeout or error gives false.
  return poll(&entry, 1, waitMs) == 1;
}

void LoopbackListener::ShrinkReceiveBuffer() {
  // The kernel doubles it and keeps a floor of its own; a few KiB either way.
  int size = 2048;
  // Set on the listening socket, since accepted sockets take their buffer size from it.
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

int LoopbackListener::AcceptOne() {
  // Gives -1 both when no connection comes in time and when accept4 fails; the callers then end
  // without reading.
  if (!ConnectionWaiting(kAcceptWaitMs)) return -1;
  return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

void LoopbackListener::AcceptAndStall() {
  reader_ = std::thread([this] {
    int peer = AcceptOne();
    if (peer < 0) return;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAcceptWaitMs);
    // Holds the connection open unread so the sender's buffers fill, checking released_ every 20
    // ms for at most about 20 s.
    while (!released_ && std::chrono::steady_clock::now() < bound)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    close(peer);
  });
}

void LoopbackListener::AcceptAndReadSlowly(size_t bytes, int pauseMs, size_t slowPart) {
  reader_ = std::thread([this, bytes, pauseMs, slowPart] {
    int peer = AcceptOne();
    if (peer < 0) return;
    ReadSlowly(peer, bytes, pauseMs, slowPart);
    close(peer);
  });
}

void LoopbackListener::ReadSlowly(int peer, size_t bytes, int pauseMs, size_t slowPart) {
  char buffer[65536];
  // Each read waits pauseMs first and takes at most `bytes` and never past slowPart: with bytes
  // 1024, pauseMs 100 and slowPart 4096 this takes at least four reads and about 400 ms.
  while (received_.size() < slowPart) {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    ssize_t got = recv(peer, buffer, std::min({sizeof buffer, bytes, slowPart - received_.size()}), 0);
    // EINTR retries; EOF or another error ends the reader with what has come.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    received_.append(buffer, static_cast<size_t>(got));
  }
  // The rest is drained at full speed until the peer closes.
  for (;;) {
    ssize_t got = recv(peer, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    received_.append(buffer, static_cast<size_t>(got));
  }
}

void LoopbackListener::Serve(size_t limit) {
  int peer = AcceptOne();
  if (peer < 0) return;
  char buffer[65536];
  while (received_.size() < limit) {
    // Asks only for what the limit leaves, so received_ never exceeds `limit`; the connection
    // closes once it is reached, even if the peer has more.
    size_t wanted = std::min(sizeof buffer, limit - received_.size());
    ssize_t got = recv(peer, buffer, wanted, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    received_.append(buffer, static_cast<size_t>(got));
  }
  close(peer);
}

void LoopbackListener::AnswerOneRequest(std::string reply) {
  reader_ = std::thread([this, reply = std::move(reply)] { ServeRequest(reply); });
}

void LoopbackListener::ServeRequest(const std::string& reply) {
  if (!ConnectionWaiting(kAcceptWaitMs)) return;
  int peer = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return;
  char buffer[4096];
  // Stops at the blank line that ends the head; body bytes that came with it are kept, but no more
  // are waited for.
  while (received_.find("\r\n\r\n") == std::string::npos) {
    pollfd entry{peer, POLLIN, 0};
    // Each wait is bounded, so a client that stops mid-head still gets the reply.
    if (poll(&entry, 1, kAcceptWaitMs) != 1) break;
    ssize_t got = recv(peer, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    received_.append(buffer, static_cast<size_t>(got));
  }
  // send may take only part of the reply, hence the loop; MSG_NOSIGNAL makes a closed peer an
  // error return rather than SIGPIPE.
  for (size_t sent = 0; sent < reply.size();) {
    ssize_t put = send(peer, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    sent += static_cast<size_t>(put);
  }
  close(peer);
}

DeadLoopbackPort::DeadLoopbackPort() {
  // Bound but never listening, the port refuses connections, and no other socket can bind it while
  // fd_ stays open.
  fd_ = BindLoopback(AF_INET, port_);
  if (fd_ < 0) throw std::runtime_error("cannot bind a loopback port");
}

DeadLoopbackPort::~DeadLoopbackPort() { close(fd_); }

}  // namespace zelt::testing
