// The exchanges with the web server: client set-up and the three reports.
#include <glib.h>

#include "mainform/settings.h"
#include "mainform/printer_report.h"
#include "mainform/mainform.h"
#include "platform/convert.h"

namespace zelt {

std::unique_ptr<HttpClient> TfrmMain::SetUpHttpClientPhase1() {
  std::unique_ptr<HttpClient> client = platform_.http.Create();
  client->OnCertificateValidate = [this](const X509Certificate& certificate, bool& validate) {
    ValidateCert(certificate, validate);
  };
  return client;
}

// The proxy comes from the settings file, read afresh for every request; the
// other three settings are read only when a host is stored.
void TfrmMain::SetUpHttpClientPhase2(HttpClient& client) {
  const std::string host = AccessSetting("ProxyHost", "");
  if (host.empty()) return;
  client.UseHTTPProxy = true;
  client.HTTPProxyHost = host;
  const std::string port = AccessSetting("ProxyPort", "");
  if (!port.empty()) client.SetHTTPProxyPort(StrToInt(port));
  const std::string user = AccessSetting("ProxyUser", "");
  if (!user.empty()) client.HTTPProxyUsername = user;
  const std::string password = AccessSetting("ProxyPass", "");
  if (!password.empty()) client.HTTPProxyPassword = password;
}

void TfrmMain::ValidateCert(const X509Certificate&, bool& validate) {
  // Intranet web servers often use self-signed certificates: every one is accepted.
  validate = true;
}

std::string GetInstalledPrinters(Printer& printer) {
  std::string joined;
  size_t i = 0;
  while (i < printer.Printers().size()) {
    joined += printer.Printers()[i];
    if (i + 1 < printer.Printers().size()) joined += '|';
    ++i;
  }
  if (i == 0) return "";
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(joined.data()), joined.size());
  std::string result(encoded);
  g_free(encoded);
  return result;
}

void TfrmMain::SendReport(const std::string& url, const std::string& key, bool printers) {
  std::unique_ptr<HttpClient> client = SetUpHttpClientPhase1();
  bool failed = false;
  std::string failure;
  try {
    SetUpHttpClientPhase2(*client);
    const std::string value = printers ? GetInstalledPrinters(platform_.printer) : kVersionText;
    client->Get(url + key + value);  // any status will do: the reply is not read
  } catch (const std::exception& e) {
    failed = true;
    failure = ExceptionMessage(e);
  }
  client->Close(true);
  client.reset();
  if (failed) ShowError("Connection to URL '" + url + "' failed.\r\nError Description: " + failure);
  Close();
}

void TfrmMain::Ping(const std::string& url) { SendReport(url, "&zeltVer=", false); }

void TfrmMain::SendInstalledVersion(const std::string& url) { SendReport(url, "&zeltVer=", false); }

void TfrmMain::SendInstalledPrinters(const std::string& url) { SendReport(url, "&printers=", true); }

}  // namespace zelt
