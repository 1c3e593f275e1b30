#pragma once
#include <chrono>

#include "platform/net_socket.h"

namespace zelt {

// A printer that takes in no byte of a job for this long has stopped reading:
// the send gives up rather than hold the hidden run without end. A download
// that stalls follows the same time.
inline constexpr std::chrono::milliseconds kPrinterStallTime = std::chrono::seconds(60);

// TCP on POSIX sockets.
class PosixSocketFactory : public SocketFactory {
 public:
  // The program keeps kPrinterStallTime; tests shorten it.
  explicit PosixSocketFactory(std::chrono::milliseconds stallTime = kPrinterStallTime) : stallTime_(stallTime) {}
  std::unique_ptr<Socket> Create() override;

 private:
  std::chrono::milliseconds stallTime_;
};

}  // namespace zelt
