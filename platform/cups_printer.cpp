#include "platform/cups_printer.h"

namespace zelt {

const std::vector<std::string>& CupsPrinter::Printers() {
  loaded_ = true;
  return printers_;
}

void CupsPrinter::SetPrinterIndex(int index) { index_ = index; }

std::string CupsPrinter::PrinterName() {
  const auto& list = Printers();
  if (list.empty()) return "";
  return list[index_ < 0 ? 0 : index_];
}

}  // namespace zelt
