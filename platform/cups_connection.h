#pragma once
// A connection to the CUPS server that libcups is pointed at (CUPS_SERVER,
// else the client configuration), with waits that give up soon.
#include <cups/cups.h>

#include <chrono>

namespace zelt {

class CupsConnection {
 public:
  // Connects at once; Get() is null when the server cannot be reached.
  // Every wait for the server ends after `patience` without progress.
  explicit CupsConnection(std::chrono::milliseconds patience);
  ~CupsConnection();
  CupsConnection(const CupsConnection&) = delete;
  CupsConnection& operator=(const CupsConnection&) = delete;

  http_t* Get() const { return http_; }
  // Gives the next exchange the whole patience again.
  void Progress() { deadline_ = std::chrono::steady_clock::now() + patience_; }

 private:
  static int KeepWaiting(http_t*, void* self);

  http_t* http_ = nullptr;
  std::chrono::milliseconds patience_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace zelt
