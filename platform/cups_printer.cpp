#include "platform/cups_printer.h"

#include <cups/cups.h>

#include <algorithm>
#include <chrono>

#include "platform/exceptions.h"

namespace zelt {

namespace {

using Clock = std::chrono::steady_clock;

// libcups' own connection waits 30 s for a server that drops the connection
// attempt and without limit for one that accepts but never answers; the list
// is read on the way to printing, so both waits are kept short.
constexpr int kConnectTimeoutMs = 3000;
constexpr auto kAnswerTimeout = std::chrono::seconds(5);

int KeepWaitingUntil(http_t*, void* deadline) { return Clock::now() < *static_cast<Clock::time_point*>(deadline); }

std::vector<std::string> QueueNamesDefaultFirst(const cups_dest_t* dests, int count) {
  std::vector<std::string> names;
  std::string defaultQueue;
  for (int i = 0; i < count; ++i) {
    // Instances ("queue/instance") share their queue's name and print on it.
    if (std::find(names.begin(), names.end(), dests[i].name) == names.end()) names.emplace_back(dests[i].name);
    if (dests[i].is_default) defaultQueue = dests[i].name;
  }
  auto found = std::find(names.begin(), names.end(), defaultQueue);
  if (found != names.end()) std::rotate(names.begin(), found, found + 1);
  return names;
}

std::vector<std::string> ReadInstalledPrinters() {
  http_t* http =
      httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectTimeoutMs, nullptr);
  if (!http) return {};
  Clock::time_point deadline = Clock::now() + kAnswerTimeout;
  httpSetTimeout(http, 1.0, KeepWaitingUntil, &deadline);
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(http, &dests);
  httpClose(http);
  std::vector<std::string> names = QueueNamesDefaultFirst(dests, count);
  cupsFreeDests(count, dests);
  return names;
}

}  // namespace

CupsPrinter::~CupsPrinter() { KeepDialogSettings(nullptr, nullptr); }

const std::vector<std::string>& CupsPrinter::Printers() {
  if (!loaded_) {
    printers_ = ReadInstalledPrinters();
    loaded_ = true;
  }
  return printers_;
}

void CupsPrinter::SetPrinterIndex(int index) {
  if (index == index_) return;
  const int count = static_cast<int>(Printers().size());
  if (index < -1 || index >= count) {
    throw EPrinter("Printer index " + std::to_string(index) + " is out of range: " +
                   (count == 0 ? std::string("no printer is installed")
                               : "the installed printers are numbered 0 to " + std::to_string(count - 1)));
  }
  index_ = index;
}

std::string CupsPrinter::PrinterName() {
  const auto& list = Printers();
  if (list.empty()) return "";
  return list[index_ < 0 ? 0 : index_];
}

void CupsPrinter::SelectQueue(const std::string& name) {
  Printers();
  auto found = std::find(printers_.begin(), printers_.end(), name);
  if (found == printers_.end()) found = printers_.insert(printers_.end(), name);
  SetPrinterIndex(static_cast<int>(found - printers_.begin()));
}

void CupsPrinter::KeepDialogSettings(GtkPrintSettings* settings, GtkPageSetup* pageSetup) {
  if (settings) g_object_ref(settings);
  if (pageSetup) g_object_ref(pageSetup);
  if (dialogSettings_) g_object_unref(dialogSettings_);
  if (dialogPageSetup_) g_object_unref(dialogPageSetup_);
  dialogSettings_ = settings;
  dialogPageSetup_ = pageSetup;
}

// The printer canvas is built next; until then a document cannot be begun.
void CupsPrinter::BeginDoc() { throw EPrinter("Printing on the printer canvas is not available yet"); }
void CupsPrinter::EndDoc() {}
int32_t CupsPrinter::PageWidth() { return 0; }
int32_t CupsPrinter::PageHeight() { return 0; }
int32_t CupsPrinter::XDPI() { return 300; }
int32_t CupsPrinter::YDPI() { return 300; }
Canvas& CupsPrinter::GetCanvas() { throw EPrinter("Printing on the printer canvas is not available yet"); }

}  // namespace zelt
