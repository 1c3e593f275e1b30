#pragma once
// A TCP connection to a network printer.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace zelt {

class Socket {
 public:
  virtual ~Socket() = default;
  virtual void SetAddress(const std::string& host) = 0;
  virtual void SetPort(int port) = 0;
  // Returns 0 when connected, else the error code (an errno value; EINVAL for
  // a port outside 1-65535). A host
  // name that cannot be resolved raises ESocketError.
  virtual int Connect(int timeoutMs) = 0;
  // Sends the whole buffer; `sent` counts what went out. Raises ESocketError
  // when the connection fails part-way, so a job is never silently cut short,
  // and with ETIMEDOUT when the printer has taken in nothing for a while.
  virtual void Send(const char* data, size_t size, size_t& sent) = 0;
  // Sends `size` bytes of the open file `fd` from `offset`, as Send does a
  // buffer, without bringing them into the program's memory.
  virtual void SendFile(int fd, uint64_t offset, size_t size, size_t& sent) = 0;
  virtual void Close(bool forced) = 0;
};

class SocketFactory {
 public:
  virtual ~SocketFactory() = default;
  virtual std::unique_ptr<Socket> Create() = 0;
};

}  // namespace zelt
