#include "platform/file_turn.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/exceptions.h"

namespace zelt {
namespace {

// Short beside the turn of an lpr run or a conversion, long beside a read of
// the kernel's table of locks.
constexpr long kPauseNanoseconds = 25'000'000;

// The file as the kernel's table of locks names it: device major:minor in
// hexadecimal, then the inode.
std::string TableName(const struct stat& file) {
  char name[64];
  std::snprintf(name, sizeof name, "%02x:%02x:%lu", major(file.st_dev), minor(file.st_dev),
                static_cast<unsigned long>(file.st_ino));
  return name;
}

// The pids that hold a flock on the open file, as the kernel's table shows
// them (the process that took the lock, even where it has died and left the
// lock to a child); nothing when the table cannot be read.
std::optional<std::vector<pid_t>> FlockHolders(int fd) {
  struct stat file;
  if (fstat(fd, &file) != 0) return std::nullopt;
  std::ifstream table("/proc/locks");
  if (!table) return std::nullopt;
  const std::string name = TableName(file);
  std::vector<pid_t> holders;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string number, type, mode, access, pid, where;
    // A waiter's line has "->" in the place of the type: it holds nothing.
    if (!(fields >> number >> type >> mode >> access >> pid >> where) || type != "FLOCK" || where != name) continue;
    pid_t holder = 0;
    std::from_chars(pid.data(), pid.data() + pid.size(), holder);
    holders.push_back(holder);
  }
  if (table.bad()) return std::nullopt;
  return holders;
}

enum class Holder { kOwnRun, kOtherUser, kUnknown };

// The kernel shows 0 for a process outside this one's view. A process that
// has ended (a zombie, or no entry at all) closed its files: the lock that
// it took lives on in a child, whose owner no one can tell.
Holder KindOf(pid_t pid) {
  if (pid <= 0) return Holder::kUnknown;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  bool running = false;
  std::optional<uid_t> effective;
  for (std::string line; std::getline(status, line);) {
    std::istringstream fields(line);
    std::string key, value;
    fields >> key >> value;
    if (key == "State:") running = value != "Z" && value != "X";
    uid_t uid = 0;
    if (key == "Uid:" && fields >> uid) effective = uid;
  }
  if (!running || !effective) return Holder::kUnknown;
  return *effective == geteuid() ? Holder::kOwnRun : Holder::kOtherUser;
}

// Why the present holders of the file's lock are not waited for; nothing
// while they are all runs of the user's own. Without the kernel's table the
// holders cannot be told apart, and the run waits as for its own runs.
std::optional<std::string> WhyNotWait(int fd) {
  const std::optional<std::vector<pid_t>> holders = FlockHolders(fd);
  if (!holders) return std::nullopt;
  for (const pid_t pid : *holders) {
    switch (KindOf(pid)) {
      case Holder::kOwnRun:
        break;
      case Holder::kOtherUser:
        return "another user's program holds it";
      case Holder::kUnknown:
        return "a program that cannot be identified holds it";
    }
  }
  return std::nullopt;
}

void PauseBeforeTheNextAttempt() {
  // A signal only shortens the pause.
  const struct timespec pause = {0, kPauseNanoseconds};
  nanosleep(&pause, nullptr);
}

}  // namespace

// The lock is tried without blocking: a blocked flock would go on waiting for
// whoever takes the lock next, of whatever user.
std::optional<std::string> LockExclusively(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return std::nullopt;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return "it cannot be locked: " + SystemErrorText(errno);
    if (std::optional<std::string> reason = WhyNotWait(fd)) return reason;
    PauseBeforeTheNextAttempt();
  }
}

void FileTurn::End() {
  if (fd_.get() < 0) return;
  flock(fd_.get(), LOCK_UN);
  fd_.Close();
}

}  // namespace zelt
