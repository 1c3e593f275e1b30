// The real shell runner: statuses, and the error output it can catch.
#include "platform/shell.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace zelt {
namespace {

TEST(PosixShellTest, StatusIsTheShellsWaitStatus) {
  const struct {
    std::string command;
    bool exited;
    int code;  // exit code, or the signal
  } cases[] = {
      {"true", true, 0},
      {"exit 3", true, 3},
      {"kill -9 $$", false, 9},
      {"no-such-command-here", true, 127},
  };
  PosixShell shell;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    std::string errors;
    for (const int status : {shell.Run(c.command + " 2>/dev/null"), shell.RunCapturingErrors(c.command, errors)}) {
      ASSERT_EQ(WIFEXITED(status), c.exited) << status;
      EXPECT_EQ(c.exited ? WEXITSTATUS(status) : WTERMSIG(status), c.code);
    }
  }
}

TEST(PosixShellTest, CatchesTheErrorOutputWholeAndAfresh) {
  PosixShell shell;
  std::string errors = "left from before";
  EXPECT_EQ(shell.RunCapturingErrors("echo 'lpr: no such queue' >&2; printf 'x\\0y' >&2; exit 1", errors),
            1 << 8);
  EXPECT_EQ(errors, std::string("lpr: no such queue\nx\0y", 22));
  EXPECT_EQ(shell.RunCapturingErrors("true", errors), 0);
  EXPECT_EQ(errors, "");
}

// Far more than a pipe holds: the command must not stall on a full pipe, and
// only the first part is kept.
TEST(PosixShellTest, KeepsTheFirst64KiBOfALongErrorOutput) {
  PosixShell shell;
  std::string errors;
  EXPECT_EQ(shell.RunCapturingErrors("head -c 1048576 /dev/zero | tr '\\0' e >&2; exit 5", errors), 5 << 8);
  EXPECT_EQ(errors, std::string(Shell::kMaxErrorOutput, 'e'));
}

// The program's own input may be a terminal or a pipe; a command that reads
// must find it empty instead of waiting on it or taking its bytes.
TEST(PosixShellTest, CommandsReadNothingFromTheProgramsInput) {
  int input[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(write(input[1], "not for lpr\n", 12), 12);
  close(input[1]);
  const int savedInput = dup(STDIN_FILENO);
  dup2(input[0], STDIN_FILENO);
  PosixShell shell;
  std::string errors;
  const int status = shell.Run("test \"$(cat)\" = ''");
  const int capturingStatus = shell.RunCapturingErrors("test \"$(cat)\" = ''", errors);
  dup2(savedInput, STDIN_FILENO);
  close(savedInput);
  close(input[0]);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(capturingStatus, 0);
}

}  // namespace
}  // namespace zelt
