#pragma once
#include "platform/printer.h"

namespace zelt {

// GTK's print dialog, offering the CUPS queues only. Confirmed, the chosen
// queue becomes the selected printer; on a CupsPrinter the dialog's settings
// (copies, page setup, ...) are kept as well, for what is printed after it.
class GtkPrintDialog : public PrintDialog {
 public:
  bool Execute(Printer& printer) override;
};

}  // namespace zelt
