#pragma once
// The printer object: the installed printers and the one selected for this run.
#include <string>
#include <vector>

namespace zelt {

class Printer {
 public:
  virtual ~Printer() = default;
  // The installed printers, the system default first, then in the print
  // system's order; read once per run. Empty when the print system cannot be reached.
  virtual const std::vector<std::string>& Printers() = 0;
  // -1 stands for the system default and is the selection at the start of a run.
  virtual int PrinterIndex() const = 0;
  virtual void SetPrinterIndex(int index) = 0;
  // The selected printer's name; the first of the list while none is chosen;
  // empty when no printer is installed.
  virtual std::string PrinterName() = 0;
};

class PrintDialog {
 public:
  virtual ~PrintDialog() = default;
  // Shows the modal print dialog. True when the user confirmed: the chosen
  // printer is then the selected printer. False when cancelled.
  virtual bool Execute(Printer& printer) = 0;
};

}  // namespace zelt
