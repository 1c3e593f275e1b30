/*
 * Runs a print command through the shell. When its status is not 0, it shows one error box: the
 * command's own error output with trailing whitespace removed where it wrote any, otherwise a
 * sentence built from the wait status naming the signal or the exit code. Printer names are turned
 * into queue names by replacing blanks.
 */
#include "mainform/print_command.h"

#include <sys/wait.h>

#include <algorithm>

#include "mainform/identity.h"

namespace zelt {
namespace {

std::string WithoutTrailingSpace(std::string text) {
  // Only trailing newlines, carriage returns, blanks and tabs are removed, so error output made
  // only of whitespace counts as no words.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  return text;
}

std::string FailureText(const std::string& commandLine, int status, const std::string& errorOutput) {
  std::string words = WithoutTrailingSpace(errorOutput);
  if (!words.empty()) return words;
  const std::string command = "The print command \"" + commandLine + "\" ";
  // The status is read with the POSIX wait macros: a command ended by signal 9 gives "...was ended
  // by signal 9.", and one exiting with 2 gives "...failed with exit status 2.".
  if (WIFSIGNALED(status)) return command + "was ended by signal " + std::to_string(WTERMSIG(status)) + ".";
  return command + "failed with exit status " + std::to_string(WEXITSTATUS(status)) + ".";
}

}  // namespace

std::string LprPrinterName(std::string name) {
  // Every blank becomes "_": "Office Laser 2" gives "Office_Laser_2".
  std::replace(name.begin(), name.end(), ' ', '_');
  return name;
}

void RunPrintCommand(const std::string& commandLine, Shell& shell, MessageBoxes& boxes) {
  std::string errorOutput;
  const int status = shell.RunCapturingErrors(commandLine, errorOutput);
  if (status == 0) return;
  boxes.MessageDlg(kErrorCaption, FailureText(commandLine, status, errorOutput), MsgDlgType::mtError);
}

}  // namespace zelt
