#include "platform/posix_socket.h"

#include "platform/exceptions.h"

namespace zelt {
namespace {
class PosixSocket : public Socket {
 public:
  void SetAddress(const std::string&) override {}
  void SetPort(int) override {}
  int Connect(int) override { return -1; }
  void Send(const char*, size_t, size_t&) override {}
  void Close(bool) override {}
};
}  // namespace

std::unique_ptr<Socket> PosixSocketFactory::Create() { return std::make_unique<PosixSocket>(); }

}  // namespace zelt
