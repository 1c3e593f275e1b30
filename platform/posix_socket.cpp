#include "platform/posix_socket.h"

#include <linux/sockios.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "platform/exceptions.h"
#include "platform/sigpipe_blocked.h"

namespace zelt {
namespace {

using Clock = std::chrono::steady_clock;

// sendfile moves at most about 2 GiB in one call.
constexpr size_t kLargestSendfile = 1 << 30;
// While the send buffer is full, how often the printer's progress is looked
// at: the buffer may have room again only long after the printer took bytes.
constexpr int kProgressCheckMs = 250;

struct AddressListDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};
using AddressList = std::unique_ptr<addrinfo, AddressListDeleter>;

// The resolver would quietly wrap a port above 65535 into the 16-bit range and
// reach some other service, so such a port is refused before anything is tried.
bool IsValidPort(int port) { return port >= 1 && port <= 65535; }

AddressList Resolve(const std::string& host, int port) {
  // A NUL inside the host would make the resolver look up a shorter name.
  if (host.find('\0') != std::string::npos) throw ESocketError(EAI_NONAME, gai_strerror(EAI_NONAME));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  int code = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (code == EAI_SYSTEM) {
    int error = errno;
    throw ESocketError(error, SystemErrorText(error));
  }
  if (code != 0) throw ESocketError(code, gai_strerror(code));
  return AddressList(list);
}

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for a non-blocking connect to finish; returns 0 or the errno value.
int AwaitConnection(int fd, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, POLLOUT, 0};
    int ready = poll(&entry, 1, MillisecondsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    if (ready == 0) return ETIMEDOUT;
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return errno;
    return error;
  }
}

// Connects one address; returns the connected descriptor, or -1 with `error` set.
int ConnectAddress(const addrinfo& address, Clock::time_point deadline, int& error) {
  int fd = socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address.ai_protocol);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  error = 0;
  if (connect(fd, address.ai_addr, address.ai_addrlen) < 0) {
    error = (errno == EINPROGRESS || errno == EINTR) ? AwaitConnection(fd, deadline) : errno;
  }
  // The socket stays non-blocking: the sends wait in poll, where a printer
  // that has stopped reading is noticed.
  if (error != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class PosixSocket : public Socket {
 public:
  explicit PosixSocket(std::chrono::milliseconds stallTime) : stallTime_(stallTime) {}
  ~PosixSocket() override { CloseDescriptor(); }

  void SetAddress(const std::string& host) override { host_ = host; }
  void SetPort(int port) override { port_ = port; }

  int Connect(int timeoutMs) override {
    CloseDescriptor();
    if (!IsValidPort(port_)) return EINVAL;
    AddressList addresses = Resolve(host_, port_);
    // One time-out for the whole attempt, however many addresses the name has.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int error = ETIMEDOUT;
    for (const addrinfo* address = addresses.get(); address; address = address->ai_next) {
      fd_ = ConnectAddress(*address, deadline, error);
      if (fd_ >= 0) return 0;
      if (MillisecondsLeft(deadline) == 0) break;
    }
    return error;
  }

  void Send(const char* data, size_t size, size_t& sent) override {
    sent = 0;
    RequireConnection();
    StartStallWatch();
    while (sent < size) {
      ssize_t written = send(fd_, data + sent, size - sent, MSG_NOSIGNAL);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno == EAGAIN) {
        AwaitRoom();
        continue;
      }
      if (written < 0) Fail(errno);
      Count(written, sent);
    }
  }

  void SendFile(int fd, uint64_t offset, size_t size, size_t& sent) override {
    sent = 0;
    RequireConnection();
    StartStallWatch();
    // sendfile has no MSG_NOSIGNAL: a printer that has gone would raise SIGPIPE.
    SigpipeBlocked noSigpipe;
    auto position = static_cast<off_t>(offset);
    while (sent < size) {
      ssize_t written = sendfile(fd_, fd, &position, std::min(size - sent, kLargestSendfile));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && errno == EAGAIN) {
        AwaitRoom();
        continue;
      }
      if (written < 0) Fail(errno);
      if (written == 0) Fail(EIO);  // the file is shorter than it should be
      Count(written, sent);
    }
  }

  // A lingering-off close would throw away whatever the kernel still holds of
  // the job and reset the connection, so even a forced close is an orderly one:
  // the data already sent still reaches the printer.
  void Close(bool) override { CloseDescriptor(); }

 private:
  [[noreturn]] static void Fail(int error) { throw ESocketError(error, SystemErrorText(error)); }

  void RequireConnection() const {
    if (fd_ < 0) Fail(ENOTCONN);
  }

  void StartStallWatch() {
    accepted_ = Accepted();
    lastProgress_ = Clock::now();
  }

  void Count(ssize_t written, size_t& sent) {
    sent += static_cast<size_t>(written);
    queued_ += static_cast<uint64_t>(written);
    // There was room for it only because the printer took earlier bytes.
    lastProgress_ = Clock::now();
  }

  // The bytes of this connection that the printer has acknowledged: all that
  // was queued less what the kernel still holds. Unknown counts as none new.
  uint64_t Accepted() const {
    int held = 0;
    if (ioctl(fd_, SIOCOUTQ, &held) < 0 || held < 0) return accepted_;
    return queued_ - std::min(queued_, static_cast<uint64_t>(held));
  }

  // Waits until the connection takes more of the job. A printer that reads
  // slowly acknowledges bytes long before the send buffer has room again, so
  // the stall time restarts with every byte it acknowledges, not only when
  // there is room.
  void AwaitRoom() {
    for (;;) {
      const uint64_t accepted = Accepted();
      if (accepted > accepted_) {
        accepted_ = accepted;
        lastProgress_ = Clock::now();
      }
      const int left = MillisecondsLeft(lastProgress_ + stallTime_);
      if (left == 0) Fail(ETIMEDOUT);
      pollfd entry{fd_, POLLOUT, 0};
      const int ready = poll(&entry, 1, std::min(left, kProgressCheckMs));
      if (ready < 0 && errno != EINTR) Fail(errno);
      // Room, or an error or hang-up that the next send reports.
      if (ready > 0) return;
    }
  }

  void CloseDescriptor() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    queued_ = 0;
    accepted_ = 0;
  }

  const std::chrono::milliseconds stallTime_;
  std::string host_;
  int port_ = 0;
  int fd_ = -1;
  uint64_t queued_ = 0;    // bytes handed to the kernel on this connection
  uint64_t accepted_ = 0;  // of them, acknowledged by the printer when last looked
  Clock::time_point lastProgress_;
};

}  // namespace

std::unique_ptr<Socket> PosixSocketFactory::Create() { return std::make_unique<PosixSocket>(stallTime_); }

}  // namespace zelt
