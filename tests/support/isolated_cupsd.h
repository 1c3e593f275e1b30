#pragma once
// A private cupsd for in-process tests, run by tests/e2e/cups.py in its
// command-line mode, and the way to point libcups at it.
#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/doubles.h"

namespace zelt::testing {

struct QueueSpec {
  std::string name;
  int devicePort = 9;  // socket://127.0.0.1:PORT; nothing needs to listen until a job prints
};

class IsolatedCupsd {
 public:
  // Why no private cupsd can run here (not root, no cupsd), or "" when it can.
  static std::string UnavailableReason();

  // Starts the scheduler with these raw queues and the named default ("" for none).
  explicit IsolatedCupsd(const std::vector<QueueSpec>& queues = {}, const std::string& defaultQueue = "");
  ~IsolatedCupsd();
  IsolatedCupsd(const IsolatedCupsd&) = delete;
  IsolatedCupsd& operator=(const IsolatedCupsd&) = delete;

  int Port() const { return port_; }
  std::string Server() const { return "127.0.0.1:" + std::to_string(port_); }
  // Runs lpadmin against this scheduler with the arguments; fails the test on error.
  void Lpadmin(const std::vector<std::string>& args) const;

 private:
  pid_t pid_ = -1;
  int input_ = -1;  // the child serves until this pipe is closed
  int port_ = 0;
};

// Points libcups of this process at a server for the life of the object.
// libcups keeps the server it found per thread; it is made to look again.
class ScopedCupsServer {
 public:
  explicit ScopedCupsServer(const std::string& server);
  ~ScopedCupsServer();

 private:
  ScopedEnv server_;
  ScopedEnv lpdest_;
  ScopedEnv printer_;
};

}  // namespace zelt::testing
