/*
 * Starts a private Xvfb server as a child process and learns its display number through a pipe
 * handed over with -displayfd. The constructor blocks until that number arrives, or until a
 * 20-second wait for the next byte runs out. The destructor stops and reaps the child.
 */
#include "tests/support/private_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

namespace zelt::testing {

namespace {
constexpr char kXvfb[] = "/usr/bin/Xvfb";
}

std::string PrivateDisplay::UnavailableReason() {
  return access(kXvfb, X_OK) == 0 ? "" : std::string(kXvfb) + " is not installed";
}

PrivateDisplay::PrivateDisplay() {
  int ready[2];
  if (pipe(ready) != 0) throw std::runtime_error("pipe failed");
  // Xvfb picks a free display number and writes it to this descriptor.
  std::string fd = std::to_string(ready[1]);
  std::vector<const char*> argv{kXvfb, "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                                "-nolisten", "tcp", "-noreset", nullptr};
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // no server outlives a test that crashed
    close(ready[0]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execv(kXvfb, const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  close(ready[1]);
  std::string number;
  pollfd wait{ready[0], POLLIN, 0};
  char c;
  while (poll(&wait, 1, 20000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  close(ready[0]);
  // No digits means Xvfb failed to start or stayed silent. The child is killed and reaped before
  // the throw, so no server is left behind.
  if (number.empty()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  name_ = ":" + number;
}

PrivateDisplay::~PrivateDisplay() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

}  // namespace zelt::testing
