#include "tests/support/locales.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/shell.h"

namespace zelt::testing {

namespace {

// Asked in a child process: glibc remembers for the life of a process that a
// locale could not be found, even after it has been made.
bool Installed(const std::string& languageTerritory) {
  const std::string command = "locale -a 2>/dev/null | grep -qx " + ShellArg(languageTerritory + ".utf8");
  return std::system(command.c_str()) == 0;
}

// Tests run side by side in processes of their own; one makes the locale
// while the others wait for it.
class MachineLock {
 public:
  MachineLock() : fd_(open("/tmp/zelt-tests-localedef.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~MachineLock() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_;
};

}  // namespace

std::string EnsureUtf8Locale(const std::string& languageTerritory) {
  const std::string name = languageTerritory + ".UTF-8";
  MachineLock lock;
  if (Installed(languageTerritory)) return "";
  if (geteuid() != 0) return name + " is not installed and only root can make it";
  // Outside the archive, which a process that has mapped it would not read
  // again. localedef may end with a warning status and still have made it.
  const std::string command =
      "localedef --no-archive -i " + ShellArg(languageTerritory) + " -f UTF-8 " + ShellArg(name) + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  if (!Installed(languageTerritory)) return "localedef could not make " + name + " (status " + std::to_string(status) + ")";
  return "";
}

}  // namespace zelt::testing
