#pragma once
#include "platform/printer.h"

namespace zelt {

// The printer object on libcups.
class CupsPrinter : public Printer {
 public:
  const std::vector<std::string>& Printers() override;
  int PrinterIndex() const override { return index_; }
  void SetPrinterIndex(int index) override;
  std::string PrinterName() override;

 private:
  bool loaded_ = false;
  std::vector<std::string> printers_;
  int index_ = -1;
};

}  // namespace zelt
