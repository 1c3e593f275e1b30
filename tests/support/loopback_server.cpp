#include "tests/support/loopback_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zelt::testing {
namespace {

constexpr int kStartTimeoutMs = 30000;

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

LoopbackServer::LoopbackServer(const std::string& kind, const std::vector<LoopbackRoute>& routes,
                               const std::vector<std::string>& options)
    : kind_(kind) {
  std::vector<std::string> arguments{"python3", std::string(ZELT_SOURCE_DIR) + "/tests/e2e/loopback.py", kind,
                                     "--log", dir_ / "requests.jsonl"};
  for (const std::string& option : RouteOptions(routes)) arguments.push_back(option);
  // The caller's options follow the route options on the command line.
  arguments.insert(arguments.end(), options.begin(), options.end());
  Spawn(arguments);
  std::string ready = ReadReadyLine();
  std::smatch match;
  // A ready line without a port, such as an error text, becomes the exception message.
  if (!std::regex_search(ready, match, std::regex("\"port\": (\\d+)")))
    throw std::runtime_error("loopback server did not start: " + ready);
  port_ = std::stoi(match[1]);
}

LoopbackServer::~LoopbackServer() {
  // A closed stdin asks the server to stop; it gets a few seconds to do so.
  if (toChild_ >= 0) close(toChild_);
  if (fromChild_ >= 0) close(fromChild_);
  if (pid_ <= 0) return;
  // 100 checks 50 ms apart give the child about 5 s; after SIGKILL the blocking waitpid reaps it.
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::vector<std::string> LoopbackServer::RouteOptions(const std::vector<LoopbackRoute>& routes) {
  std::vector<std::string> options;
  int n = 0;
  for (const LoopbackRoute& route : routes) {
    // Bodies travel through a file so that any bytes can be served.
    std::string bodyFile = dir_ / ("body" + std::to_string(n++));
    WriteFile(bodyFile, route.body);
    // One JSON object per route, e.g. {"path": "/a", "status": 200, "body_file": ".../body0"};
    // encoding, location, endless and rate are added only when set.
    std::string json = "{\"path\": " + JsonString(route.path) + ", \"status\": " + std::to_string(route.status) +
                       ", \"body_file\": " + JsonString(bodyFile);
    if (!route.encoding.empty()) json += ", \"encoding\": " + JsonString(route.encoding);
    if (!route.location.empty()) json += ", \"location\": " + JsonString(route.location);
    if (route.endless) json += ", \"endless\": true";
    if (route.rate != 0) json += ", \"rate\": " + std::to_string(route.rate);
    options.push_back("--route");
    options.push_back(json + "}");
  }
  return options;
}

void LoopbackServer::Spawn(const std::vector<std::string>& arguments) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // The pipe ends are copied onto the child's stdin and stdout; the originals carry O_CLOEXEC, so
  // the child keeps only the copies.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<char*> argv;
  // posix_spawnp takes non-const char pointers, hence the const_cast; the strings outlive the
  // call.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int error = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed in the parent whether or not the spawn worked, so an exited child
  // gives EOF on fromChild_.
  close(in[0]);
  close(out[1]);
  toChild_ = in[1];
  fromChild_ = out[0];
  if (error != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start python3");
  }
}

std::string LoopbackServer::ReadReadyLine() {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  // Polls in 100 ms slices for up to 30 s; EOF or a read error ends early, and both throw with the
  // partial line. The returned line leaves out the newline.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fromChild_, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char c;
    ssize_t n = read(fromChild_, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  throw std::runtime_error("loopback " + kind_ + " server gave no port: " + line);
}

std::string LoopbackServer::Url(const std::string& path) const {
  return kind_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

// Reads the log afresh on each call, so it holds only requests already written; a missing file
// gives an empty list.
std::vector<std::string> LoopbackServer::Requests() const {
  std::vector<std::string> lines;
  std::ifstream log(dir_ / "requests.jsonl");
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

}  // namespace zelt::testing
