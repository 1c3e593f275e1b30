/*
 * Prints raw printer data: saves it in the temporary folder under a fresh GUID-based name, then
 * hands that file to lpr with the raw option for the selected printer's queue.
 */
#include "mainform/print_command.h"
#include "mainform/printing.h"
#include "platform/guid.h"

namespace zelt {
namespace {

std::string NewRawFileName() {
  std::string guid = NewGuidText();
  // Drops the first and the last character of the GUID text.
  return guid.substr(1, guid.size() - 2);
}

}  // namespace

void PrintRawData(ByteRange section, Printer& printer, Shell& shell, MessageBoxes& boxes) {
  std::string path = SaveToTempFile(NewRawFileName(), section);
  std::string printerName = LprPrinterName(printer.PrinterName());
  RunPrintCommand("lpr -P" + ShellArg(printerName) + " -o raw " + ShellArg(path), shell, boxes);
}

}  // namespace zelt
