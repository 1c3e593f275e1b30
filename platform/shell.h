#pragma once
// Runs command lines through "/bin/sh" "-c" and waits for them.
#include <cstddef>
#include <string>

namespace zelt {

class Shell {
 public:
  virtual ~Shell() = default;
  // Returns the shell's wait status: 0 only when it exited normally with 0.
  virtual int Run(const std::string& commandLine) = 0;
  // As Run, and hands back what the command wrote on its error output (at
  // most kMaxErrorOutput bytes of it) instead of letting it through. A shell
  // that cannot catch it runs the command and hands back nothing.
  virtual int RunCapturingErrors(const std::string& commandLine, std::string& errorOutput) {
    errorOutput.clear();
    return Run(commandLine);
  }

  static constexpr size_t kMaxErrorOutput = 64 * 1024;
};

class PosixShell : public Shell {
 public:
  int Run(const std::string& commandLine) override;
  int RunCapturingErrors(const std::string& commandLine, std::string& errorOutput) override;
};

// A piece of a command line that came from a job or from CUPS. Plain pieces
// (letters, digits and / . _ - + , : = @ %) stand as they are, so the usual
// command lines stay exactly as written; anything else is single-quoted so
// that no byte of it can reach the shell as syntax.
std::string ShellArg(const std::string& piece);

}  // namespace zelt
