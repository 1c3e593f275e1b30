#include "mainform/print_command.h"

namespace zelt {

void RunPrintCommand(const std::string& commandLine, Shell& shell, MessageBoxes&) { shell.Run(commandLine); }

}  // namespace zelt
