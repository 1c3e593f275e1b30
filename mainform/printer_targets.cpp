// The printer that a job names: a local printer, a network printer or none.
#include "mainform/job_container.h"
#include "mainform/mainform.h"
#include "platform/exceptions.h"

namespace zelt {

bool SelectPrinterByName(Printer& printer, const std::string& name) {
  for (size_t i = 0; i < printer.Printers().size(); ++i) {
    if (printer.Printers()[i] == name) {
      printer.SetPrinterIndex(static_cast<int>(i));
      return true;
    }
  }
  return false;
}

void TfrmMain::PrintToTarget(std::string_view, std::string_view) {
  // Printing is not built yet.
  Close();
}

void TfrmMain::SendToNetworkPrinter(std::string_view, const std::string&) {}

void TfrmMain::PrintDataSection(std::string_view) {}

}  // namespace zelt
