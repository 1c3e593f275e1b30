#pragma once
// Running a print command ("lpr ...") for a job.
#include <string>

#include "platform/gui.h"
#include "platform/shell.h"

namespace zelt {

// Runs the print command through the shell and waits for it. A command that
// fails is shown in one error box, in its own words where it gave any, so a
// job that did not reach the spooler does not pass for printed; the caller
// goes on as after a success.
void RunPrintCommand(const std::string& commandLine, Shell& shell, MessageBoxes& boxes);

// The printer's name as the print commands give it: CUPS queue names hold no
// blanks, and the names shown with blanks map to "_".
std::string LprPrinterName(std::string name);

}  // namespace zelt
