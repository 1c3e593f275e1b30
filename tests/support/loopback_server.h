#pragma once
// A real server on 127.0.0.1 for a test: tests/e2e/loopback.py run as a
// child process for the life of the object.
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/doubles.h"

namespace zelt::testing {

// One answer of a web server.
struct LoopbackRoute {
  std::string path{};
  int status = 200;
  std::string body{};
  std::string encoding{};  // "gzip", "deflate" or empty
  std::string location{};  // sent as Location when not empty
  bool endless = false;     // the body, then zeros until the client goes (loopback.py bounds it)
  int rate = 0;             // bytes a second when not 0, for a bounded time
};

class LoopbackServer {
 public:
  // kind is "http", "https", "proxy" or "tcp"; options go to loopback.py as they are.
  explicit LoopbackServer(const std::string& kind, const std::vector<LoopbackRoute>& routes = {},
                          const std::vector<std::string>& options = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT/path" (or https) for a web server.
  std::string Url(const std::string& path) const;
  // What the server recorded, one JSON object per request (or per finished
  // TCP connection), in the order they came.
  std::vector<std::string> Requests() const;

 private:
  std::vector<std::string> RouteOptions(const std::vector<LoopbackRoute>& routes);
  void Spawn(const std::vector<std::string>& arguments);
  std::string ReadReadyLine();

  std::string kind_;
  TempDir dir_;
  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  int port_ = 0;
};

}  // namespace zelt::testing
