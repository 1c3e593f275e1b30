#pragma once
// An X server of the test's own, for tests that type into windows: keys sent
// to a shared display could land in another test's window.
#include <sys/types.h>

#include <string>

namespace zelt::testing {

class PrivateDisplay {
 public:
  // Why no private display can run here (no Xvfb), or "" when it can.
  static std::string UnavailableReason();

  PrivateDisplay();  // started and accepting clients once this returns
  ~PrivateDisplay();
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // ":N", for DISPLAY.
  const std::string& Name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace zelt::testing
