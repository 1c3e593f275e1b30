#include "platform/shell.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace zelt {

int PosixShell::Run(const std::string& commandLine) {
  const char* argv[] = {"/bin/sh", "-c", commandLine.c_str(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    return 127 << 8;  // the shell did not start: a failed status like the shell's own
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127 << 8;
  }
  return status;
}

namespace {
bool IsPlainShellByte(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '/': case '.': case '_': case '-': case '+': case ',': case ':': case '=': case '@': case '%':
      return true;
    default:
      return false;
  }
}
}  // namespace

std::string ShellArg(const std::string& piece) {
  bool plain = true;
  for (unsigned char c : piece) plain = plain && IsPlainShellByte(c);
  if (plain) return piece;
  std::string quoted = "'";
  for (char c : piece) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  quoted += "'";
  return quoted;
}

}  // namespace zelt
