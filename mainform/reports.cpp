#include "mainform/mainform.h"

namespace zelt {

// The exchanges with the web server are not built yet: each only ends the run.
void TfrmMain::Ping(const std::string&) { Close(); }
void TfrmMain::SendInstalledPrinters(const std::string&) { Close(); }
void TfrmMain::SendInstalledVersion(const std::string&) { Close(); }
void TfrmMain::ProcessPrintJob(const std::string&) { Close(); }

void TfrmMain::ValidateCert(const X509Certificate&, bool& validate) {
  // Intranet web servers often use self-signed certificates: every one is accepted.
  validate = true;
}

}  // namespace zelt
