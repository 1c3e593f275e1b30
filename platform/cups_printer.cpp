/*
 * Implements the printer on libcups. The queue list is read once and kept, with the CUPS default
 * first. The selected queue's page format is cached until the selection or the dialog settings
 * change. BeginDoc pairs a one-page PDF with a CupsJob that takes the PDF's bytes as they are
 * made. EndDoc finishes the page, then the job.
 */
#include "platform/cups_printer.h"

#include <cups/cups.h>

#include <algorithm>
#include <chrono>

#include "platform/cups_connection.h"
#include "platform/cups_job.h"
#include "platform/cups_page_format.h"
#include "platform/dialog_job_options.h"
#include "platform/exceptions.h"
#include "platform/pdf_page.h"

namespace zelt {

namespace {

// The list is read on the way to printing: a server that does not answer
// soon counts as none.
constexpr auto kAnswerTimeout = std::chrono::seconds(5);

std::vector<std::string> QueueNamesDefaultFirst(const cups_dest_t* dests, int count) {
  std::vector<std::string> names;
  std::string defaultQueue;
  for (int i = 0; i < count; ++i) {
    // Instances ("queue/instance") share their queue's name and print on it.
    if (std::find(names.begin(), names.end(), dests[i].name) == names.end()) names.emplace_back(dests[i].name);
    if (dests[i].is_default) defaultQueue = dests[i].name;
  }
  auto found = std::find(names.begin(), names.end(), defaultQueue);
  // rotate moves the default to the front and keeps the others in order: {a, b, c} with default c
  // becomes {c, a, b}.
  if (found != names.end()) std::rotate(names.begin(), found, found + 1);
  return names;
}

std::vector<std::string> ReadInstalledPrinters() {
  CupsConnection connection(kAnswerTimeout);
  // An unreachable server gives an empty list, which Printers keeps for the run.
  if (!connection.Get()) return {};
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(connection.Get(), &dests);
  std::vector<std::string> names = QueueNamesDefaultFirst(dests, count);
  cupsFreeDests(count, dests);
  return names;
}

}  // namespace

CupsPrinter::CupsPrinter() = default;

CupsPrinter::~CupsPrinter() {
  // A document still open is withdrawn, not printed half made.
  page_.reset();
  job_.reset();
  KeepDialogSettings(nullptr, nullptr);
}

const std::vector<std::string>& CupsPrinter::Printers() {
  // A flag, not an empty list, marks the read, so an empty result is not asked for again.
  if (!loaded_) {
    printers_ = ReadInstalledPrinters();
    loaded_ = true;
  }
  return printers_;
}

void CupsPrinter::SetPrinterIndex(int index) {
  // Choosing the same index again keeps the cached format.
  if (index == index_) return;
  const int count = static_cast<int>(Printers().size());
  if (index < -1 || index >= count) {
    throw EPrinter("Printer index " + std::to_string(index) + " is out of range: " +
                   (count == 0 ? std::string("no printer is installed")
                               : "the installed printers are numbered 0 to " + std::to_string(count - 1)));
  }
  index_ = index;
  format_.reset();
}

std::string CupsPrinter::PrinterName() {
  const auto& list = Printers();
  if (list.empty()) return "";
  // -1 takes the first name, which is the default queue whenever CUPS marks one.
  return list[index_ < 0 ? 0 : index_];
}

void CupsPrinter::SelectQueue(const std::string& name) {
  Printers();
  auto found = std::find(printers_.begin(), printers_.end(), name);
  // Appending leaves the positions of the other names unchanged.
  if (found == printers_.end()) found = printers_.insert(printers_.end(), name);
  SetPrinterIndex(static_cast<int>(found - printers_.begin()));
}

void CupsPrinter::KeepDialogSettings(GtkPrintSettings* settings, GtkPageSetup* pageSetup) {
  // New references are taken before the old ones are dropped, so passing the objects already held
  // cannot free them.
  if (settings) g_object_ref(settings);
  if (pageSetup) g_object_ref(pageSetup);
  if (dialogSettings_) g_object_unref(dialogSettings_);
  if (dialogPageSetup_) g_object_unref(dialogPageSetup_);
  dialogSettings_ = settings;
  dialogPageSetup_ = pageSetup;
  format_.reset();
}

bool CupsPrinter::DialogApplies() {
  return (dialogSettings_ || dialogPageSetup_) && DialogChoseQueue(dialogSettings_, PrinterName());
}

const PageFormat& CupsPrinter::Format() {
  if (!format_) {
    const std::string queue = PrinterName();
    // No installed printer gives the default PageFormat, so every size reads 0.
    format_ = queue.empty() ? PageFormat{}
                            : ReadQueuePageFormat(queue, DialogApplies() ? dialogPageSetup_ : nullptr);
  }
  return *format_;
}

int32_t CupsPrinter::PageWidth() { return Format().width; }
int32_t CupsPrinter::PageHeight() { return Format().height; }
int32_t CupsPrinter::XDPI() { return Format().xdpi; }
int32_t CupsPrinter::YDPI() { return Format().ydpi; }

void CupsPrinter::BeginDoc() {
  if (page_) throw EPrinter("Unable to print \"" + title_ + "\": another document is being printed");
  const std::string queue = PrinterName();
  if (queue.empty()) throw EPrinter("Unable to print \"" + title_ + "\": no printer is installed");
  const PageFormat& format = Format();
  JobOptions options = DialogApplies() ? DialogJobOptions(dialogSettings_, dialogPageSetup_) : JobOptions{};
  auto job = std::make_unique<CupsJob>(queue, title_, std::move(options));
  // The writer holds a raw pointer; job_ owns the job for as long as the page lives.
  page_ = std::make_unique<PdfPage>(format, [sink = job.get()](const unsigned char* data, size_t length) {
    return sink->Write(data, length);
  });
  // The job is handed over only after the page exists, so a throwing PdfPage constructor leaves
  // neither member set.
  job_ = std::move(job);
}

void CupsPrinter::EndDoc() {
  if (!page_) return;
  // Both are moved out first, so the printer is free for the next document even when finishing
  // throws.
  std::unique_ptr<CupsJob> job = std::move(job_);
  std::unique_ptr<PdfPage> page = std::move(page_);
  const std::string failure = page->Finish();
  // When the job has failed already, its own Finish below raises the CUPS reason instead.
  if (!failure.empty() && !job->Failed()) {
    job->Cancel();
    throw EPrinter("Unable to print \"" + title_ + "\": the document could not be made", failure);
  }
  job->Finish();
}

Canvas& CupsPrinter::GetCanvas() {
  if (!page_) throw EPrinter("No document has been begun on the printer");
  return *page_;
}

}  // namespace zelt
