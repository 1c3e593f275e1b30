#pragma once
// Running a print command ("lpr ...") for a job.
#include <string>

#include "platform/gui.h"
#include "platform/shell.h"

namespace zelt {

// Runs the print command through the shell and waits for it.
void RunPrintCommand(const std::string& commandLine, Shell& shell, MessageBoxes& boxes);

}  // namespace zelt
