#pragma once
// The printer object on libcups, with the choices the print dialog left on it.
#include <gtk/gtk.h>

#include <memory>
#include <optional>

#include "platform/page_format.h"
#include "platform/printer.h"

namespace zelt {

class CupsJob;
class PdfPage;

class CupsPrinter : public Printer {
 public:
  CupsPrinter();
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
  // Opens a one-page PDF document for the selected queue; raises EPrinter
  // when no printer is installed. The job is created with the document's
  // first bytes, in EndDoc, and the document streams to CUPS from there.
  void BeginDoc() override;
  // Hands the document to the selected queue as one job of format
  // application/pdf, named by the title, with the print dialog's settings
  // when it chose this queue. Does nothing when no document was begun.
  void EndDoc() override;
  // The page of the selected queue (see ReadQueuePageFormat), read afresh
  // for each document; 0 x 0 when no printer is installed.
  int32_t PageWidth() override;
  int32_t PageHeight() override;
  int32_t XDPI() override;
  int32_t YDPI() override;
  // The canvas of the document begun; raises EPrinter when there is none.
  Canvas& GetCanvas() override;

  // Selects the queue of this name. A queue installed after the list was read
  // joins the list at its end, so that what the user picked is what prints.
  void SelectQueue(const std::string& name);

  // The print dialog's settings (copies, orientation, paper, ...) for the
  // documents printed after it was confirmed, on the queue it chose. The
  // printer object holds its own references; null until a dialog was confirmed.
  void KeepDialogSettings(GtkPrintSettings* settings, GtkPageSetup* pageSetup);
  GtkPrintSettings* DialogSettings() const { return dialogSettings_; }
  GtkPageSetup* DialogPageSetup() const { return dialogPageSetup_; }

 private:
  const PageFormat& Format();
  bool DialogApplies();

  bool loaded_ = false;
  std::vector<std::string> printers_;
  int index_ = -1;
  std::string title_;
  GtkPrintSettings* dialogSettings_ = nullptr;
  GtkPageSetup* dialogPageSetup_ = nullptr;
  std::optional<PageFormat> format_;
  // The document in progress; the page writes into the job.
  std::unique_ptr<CupsJob> job_;
  std::unique_ptr<PdfPage> page_;
};

}  // namespace zelt
