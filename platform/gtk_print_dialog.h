#pragma once
#include "platform/printer.h"

namespace zelt {

// GTK's print dialog, offering the CUPS printers.
class GtkPrintDialog : public PrintDialog {
 public:
  bool Execute(Printer& printer) override;
};

}  // namespace zelt
