#include "platform/shell.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace zelt {

namespace {

constexpr int kNotStarted = 127 << 8;  // a failed status like the shell's own

// Commands read nothing from the program's own input: a print command that
// is given no file (lpr with no printer installed takes the path as its
// queue) would otherwise wait for input that never comes, and the hidden
// program with it.
bool SpawnShell(const std::string& commandLine, posix_spawn_file_actions_t* actions, pid_t& pid) {
  const char* argv[] = {"/bin/sh", "-c", commandLine.c_str(), nullptr};
  posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  return posix_spawn(&pid, "/bin/sh", actions, nullptr, const_cast<char* const*>(argv), environ) == 0;
}

int WaitForShell(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kNotStarted;
  }
  return status;
}

// Reads to the end, so that a talkative command never stalls on a full pipe,
// and keeps the first `limit` bytes.
void ReadToEnd(int fd, std::string& text, size_t limit) {
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    text.append(buffer, std::min(static_cast<size_t>(count), limit - text.size()));
  }
}

}  // namespace

int PosixShell::Run(const std::string& commandLine) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  pid_t pid;
  const bool started = SpawnShell(commandLine, &actions, pid);
  posix_spawn_file_actions_destroy(&actions);
  return started ? WaitForShell(pid) : kNotStarted;
}

int PosixShell::RunCapturingErrors(const std::string& commandLine, std::string& errorOutput) {
  errorOutput.clear();
  int errorPipe[2];
  // Without a pipe the command still runs; only its words are not caught.
  if (pipe2(errorPipe, O_CLOEXEC) != 0) return Run(commandLine);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
  pid_t pid;
  const bool started = SpawnShell(commandLine, &actions, pid);
  posix_spawn_file_actions_destroy(&actions);
  close(errorPipe[1]);
  if (started) ReadToEnd(errorPipe[0], errorOutput, kMaxErrorOutput);
  close(errorPipe[0]);
  return started ? WaitForShell(pid) : kNotStarted;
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
