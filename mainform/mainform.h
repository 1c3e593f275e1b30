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
#include "mainform/job_container.h"
#include "platform/gui.h"
#include "platform/http_client.h"
#include "platform/memory_stream.h"
#include "platform/net_socket.h"
#include "platform/printer.h"
#include "platform/shell.h"

namespace zelt {

inline constexpr char kVersionText[] = "2.0.16.229";
inline constexpr char kApplicationTitle[] = "Tavrilo for Linux";
inline constexpr char kSettingsFileName[] = "zelt.config";
inline constexpr char kErrorCaption[] = "Tavrilo Error";

// Everything outside the program's own logic, handed to the main window.
struct Platform {
  Application& application;
  MainWindow& window;
  MessageBoxes& boxes;
  Shell& shell;
  HttpClientFactory& http;
  Printer& printer;
  PrintDialog& printDialog;
  SocketFactory& sockets;
};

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
  bool DownloadJob(const std::string& url, ByteBuffer& body);
  // Chooses the printer that the job names and prints or sends the data.
  void PrintToTarget(std::string_view dataSection, std::string_view printerSection);
  void SendToNetworkPrinter(std::string_view dataSection, const std::string& printerText);
  void PrintDataSection(std::string_view dataSection);

  Platform& platform_;
  size_t jobSizeLimit_ = kMaxJobSize;
};

// Percent-encoding of a print link's job URL.
struct ByteSet {
  uint8_t bits[32];
  bool Contains(uint8_t b) const { return (bits[b / 8] >> (b % 8)) & 1; }
};
extern const ByteSet UrlUnsafeChars;
std::string PercentEncode(std::string_view text, char escape, const ByteSet& set);
std::string EncodeJobUrl(std::string_view url);

// Reads (empty value), deletes ("delete") or writes one proxy setting.
std::string AccessSetting(const std::string& key, const std::string& value);
// The settings file's path as worked out for this call.
std::string SettingsFilePath();

// Makes the desktop hand "tavrilo:" links to this program.
void RegisterUrlHandler(Shell& shell, MessageBoxes& boxes);

// The installed printers' names joined by "|", in Base64; empty when none.
std::string GetInstalledPrinters(Printer& printer);

// Selects the first installed printer of exactly this name.
bool SelectPrinterByName(Printer& printer, const std::string& name);

// The text of a failure as the user is shown it.
std::string ExceptionMessage(const std::exception& e);

}  // namespace zelt
