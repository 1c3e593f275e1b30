/*
 * Selects a printer by its position in the Printers() list, found by exact name.
 */
#include "platform/printer.h"

namespace zelt {

bool SelectPrinterByName(Printer& printer, std::string_view name) {
  const std::vector<std::string>& names = printer.Printers();
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) {
      printer.SetPrinterIndex(static_cast<int>(i));
      return true;
    }
  }
  return false;
}

}  // namespace zelt
