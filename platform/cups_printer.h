#pragma once
// The printer object on libcups, with the choices the print dialog left on it.
#include <gtk/gtk.h>

#include "platform/printer.h"

namespace zelt {

class CupsPrinter : public Printer {
 public:
  CupsPrinter() = default;
  ~CupsPrinter() override;
  CupsPrinter(const CupsPrinter&) = delete;
  CupsPrinter& operator=(const CupsPrinter&) = delete;

  // One name per CUPS queue (instances are the same queue), the queue CUPS
  // marks as default first. Read from the server named by CUPS_SERVER (else
  // the client configuration) at the first use and kept for the run.
  const std::vector<std::string>& Printers() override;
  int PrinterIndex() const override { return index_; }
  // -1 is the system default; a position outside the list raises EPrinter.
  void SetPrinterIndex(int index) override;
  std::string PrinterName() override;

  std::string Title() const override { return title_; }
  void SetTitle(const std::string& title) override { title_ = title; }
  void BeginDoc() override;
  void EndDoc() override;
  int32_t PageWidth() override;
  int32_t PageHeight() override;
  int32_t XDPI() override;
  int32_t YDPI() override;
  Canvas& GetCanvas() override;

  // Selects the queue of this name. A queue installed after the list was read
  // joins the list at its end, so that what the user picked is what prints.
  void SelectQueue(const std::string& name);

  // The print dialog's settings (copies, orientation, paper, ...) for the
  // documents printed after it was confirmed. The printer object holds its own
  // references; null until a dialog was confirmed.
  void KeepDialogSettings(GtkPrintSettings* settings, GtkPageSetup* pageSetup);
  GtkPrintSettings* DialogSettings() const { return dialogSettings_; }
  GtkPageSetup* DialogPageSetup() const { return dialogPageSetup_; }

 private:
  bool loaded_ = false;
  std::vector<std::string> printers_;
  int index_ = -1;
  std::string title_;
  GtkPrintSettings* dialogSettings_ = nullptr;
  GtkPageSetup* dialogPageSetup_ = nullptr;
};

}  // namespace zelt
