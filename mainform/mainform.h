#pragma once
// The main window class TfrmMain and the routines beside it. The window is
// created hidden; all of the program's work happens in its show handler.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mainform/dispatch.h"
#include "mainform/identity.h"
#include "mainform/platform_services.h"
#include "mainform/job_container.h"
#include "mainform/job_receiver.h"
#include "platform/byte_range.h"

namespace zelt {

class TfrmMain : private DispatchActions {
 public:
  explicit TfrmMain(Platform& platform) : platform_(platform) {}

  void FormClick();
  // The dispatcher: carries out the command line. Runs once, before the event loop.
  void FormShow();
  void Image1Click();
  void ProcessPrintJob(const std::string& url);
  void Ping(const std::string& url);
  void SendInstalledPrinters(const std::string& url);
  void SendInstalledVersion(const std::string& url);
  void ValidateCert(const X509Certificate& certificate, bool& validate);

  // Closing the main window only marks the run as finished.
  void Close();

  // The largest job body accepted; a reply that grows past it is refused.
  void SetJobSizeLimit(size_t limit) { jobSizeLimit_ = limit; }

 private:
  // DispatchActions
  void ShowAboutBox() override;
  void CloseMainWindow() override { Close(); }
  void RunPrintJob(const std::string& url) override { ProcessPrintJob(url); }
  void RunPing(const std::string& url) override { Ping(url); }
  void RunPrinterReport(const std::string& url) override { SendInstalledPrinters(url); }
  void RunVersionReport(const std::string& url) override { SendInstalledVersion(url); }
  void StoreSetting(const std::string& key, const std::string& value) override;
  void RegisterAsUrlHandler() override;

  void ShowError(const std::string& text);
  void ReportUncaughtFailure(const std::string& what);

  // The client of one web-server request, before and inside its guarded block.
  std::unique_ptr<HttpClient> SetUpHttpClientPhase1();
  void SetUpHttpClientPhase2(HttpClient& client);
  void SendReport(const std::string& url, const std::string& key, bool printers);
  // Downloads a job; false (after its message and the close) when it failed.
  bool DownloadJob(const std::string& url, JobReceiver& job);
  // Chooses the printer that the job names and prints or sends the data.
  void PrintToTarget(ByteRange dataSection, std::string_view printerSection);
  void SendToNetworkPrinter(ByteRange dataSection, std::string_view printerText);
  void PrintDataSection(ByteRange dataSection);

  Platform& platform_;
  size_t jobSizeLimit_ = kMaxJobSize;
};

// The text of a failure as the user is shown it.
std::string ExceptionMessage(const std::exception& e);

}  // namespace zelt
