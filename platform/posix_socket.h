#pragma once
#include "platform/net_socket.h"

namespace zelt {

// TCP on POSIX sockets.
class PosixSocketFactory : public SocketFactory {
 public:
  std::unique_ptr<Socket> Create() override;
};

}  // namespace zelt
