/*
 * Selects an installed printer by an exact name match, through its index in the printer list.
 */
#include "mainform/printer_selection.h"

namespace zelt {

bool SelectPrinterByName(Printer& printer, const std::string& name) {
  for (size_t i = 0; i < printer.Printers().size(); ++i) {
    if (printer.Printers()[i] == name) {
      // When names repeat, the first match wins.
      printer.SetPrinterIndex(static_cast<int>(i));
      return true;
    }
  }
  return false;
}

}  // namespace zelt
