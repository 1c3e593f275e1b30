/*
 * Starts the cups.py fixture as a child that runs a private cupsd, and takes the scheduler's port
 * from the first line the fixture prints. The pipe to the child's stdin stays open until the
 * destructor closes it, which then waits for the child and escalates to SIGTERM and SIGKILL.
 * Lpadmin and ScopedCupsServer both reach that scheduler through CUPS_SERVER.
 */
#include "tests/support/isolated_cupsd.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <stdexcept>
#include <thread>

#include "platform/shell.h"

namespace zelt::testing {

namespace {

constexpr char kFixture[] = ZELT_SOURCE_DIR "/tests/e2e/cups.py";

// The first line the child writes, waiting at most `seconds`.
std::string ReadLine(int fd, int seconds) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  // Reads one byte at a time so nothing past the newline is taken, and recomputes the time left on
  // each pass, so a child that sends bytes slowly still stops at the deadline.
  while (line.empty() || line.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{fd, POLLIN, 0};
    // A spent deadline, a poll timeout or a poll error returns whatever part of the line has come,
    // possibly empty.
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char c;
    if (read(fd, &c, 1) != 1) break;
    line += c;
  }
  return line;
}

bool WaitFor(pid_t pid, int seconds) {
  // Checks every 50 ms, so 15 seconds means up to 300 checks; WNOHANG reaps the child once it has
  // exited.
  for (int i = 0; i < seconds * 20; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

std::string IsolatedCupsd::UnavailableReason() {
  if (geteuid() != 0) return "a private cupsd must be started as root";
  if (access("/usr/sbin/cupsd", X_OK) != 0) return "/usr/sbin/cupsd is not installed";
  return "";
}

IsolatedCupsd::IsolatedCupsd(const std::vector<QueueSpec>& queues, const std::string& defaultQueue) {
  std::vector<std::string> args{"python3", kFixture};
  for (const auto& queue : queues) {
    args.push_back("--queue");
    args.push_back(queue.name + ":" + std::to_string(queue.devicePort));
  }
  if (!defaultQueue.empty()) {
    args.push_back("--default");
    args.push_back(defaultQueue);
  }
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int toChild[2], fromChild[2];
  // O_CLOEXEC keeps these pipe ends out of the exec'd fixture; the dup2 copies onto 0 and 1 lose
  // the flag, so the child keeps the pipes only as stdin and stdout.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  // In the child, a failed exec ends with status 127; the parent then sees no ready line.
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // the fixture stops cupsd on SIGTERM too
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // The parent closes the child's ends so that an exiting fixture gives EOF on the read below.
  close(toChild[0]);
  close(fromChild[1]);
  input_ = toChild[1];
  const std::string line = ReadLine(fromChild[0], 60);
  close(fromChild[0]);
  // A ready line holding, say, "port": 631 sets port_ to 631.
  std::smatch port;
  if (!std::regex_search(line, port, std::regex("\"port\": (\\d+)")))
    throw std::runtime_error("the private cupsd did not start: " + (line.empty() ? "no answer" : line));
  port_ = std::stoi(port[1]);
}

IsolatedCupsd::~IsolatedCupsd() {
  close(input_);
  // With no child there is nothing to wait for; otherwise the fixture first gets 15 s to stop
  // after its stdin closes.
  if (pid_ <= 0 || WaitFor(pid_, 15)) return;
  kill(pid_, SIGTERM);  // the fixture stops cupsd on SIGTERM as well
  if (!WaitFor(pid_, 10)) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

void IsolatedCupsd::Lpadmin(const std::vector<std::string>& args) const {
  std::string command = "CUPS_SERVER=" + Server() + " lpadmin";
  for (const auto& arg : args) command += " " + ShellArg(arg);
  // 2>&1 folds lpadmin's errors into the captured text, so a failing status shows them in the test
  // message.
  FILE* output = popen((command + " 2>&1").c_str(), "r");
  // ASSERT_NE returns from this function on a null stream, so fread never gets one.
  ASSERT_NE(output, nullptr) << command;
  std::string text;
  char buffer[256];
  while (size_t n = fread(buffer, 1, sizeof buffer, output)) text.append(buffer, n);
  EXPECT_EQ(pclose(output), 0) << command << ": " << text;
}

ScopedCupsServer::ScopedCupsServer(const std::string& server)
    : server_("CUPS_SERVER", server.c_str()), lpdest_("LPDEST", nullptr), printer_("PRINTER", nullptr) {
  // Makes libcups drop the server it cached for this thread, so its next lookup reads the
  // CUPS_SERVER just set. The destructor does this again before its members restore the
  // environment.
  cupsSetServer(nullptr);
}

ScopedCupsServer::~ScopedCupsServer() { cupsSetServer(nullptr); }

}  // namespace zelt::testing
