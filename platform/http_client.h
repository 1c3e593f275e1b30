#pragma once
// The HTTP(S) client of the web-server exchanges. One GET per client; the
// reply body goes to an output stream when one is given, else it is dropped.
// A dropped body is read only up to kUnkeptReplyLimit.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zelt {

// Receives the reply body. Write returns false to refuse more data, which
// aborts the exchange (the client then raises its failure).
class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual bool Write(const char* data, size_t size) = 0;
};

// What the certificate handler is shown of a server certificate.
struct X509Certificate {
  std::string subject;
  std::string issuer;
};

using CertificateValidateEvent = std::function<void(const X509Certificate& certificate, bool& validate)>;

class HttpClient {
 public:
  static constexpr int kDefaultProxyPort = 3128;
  // A reply body that is dropped (no output stream, or a redirect's own
  // body) is read up to this much; a longer one is ended there as if it had
  // finished, so that a server whose reply never ends cannot hold the run.
  static constexpr size_t kUnkeptReplyLimit = 64 * 1024;

  virtual ~HttpClient() = default;

  // Sends one GET and returns the HTTP status. A failed exchange raises EHttpError.
  virtual int32_t Get(const std::string& url) = 0;
  // Shuts the connection; `force` drops it at once.
  virtual void Close(bool force) = 0;

  CertificateValidateEvent OnCertificateValidate;
  bool UseHTTPProxy = false;
  std::string HTTPProxyHost;
  std::string HTTPProxyUsername;
  std::string HTTPProxyPassword;
  bool UseCompression = true;
  OutputStream* Output = nullptr;

  int32_t HTTPProxyPort() const { return proxyPort_; }
  // Keeps only real port numbers; anything else leaves the port as it was.
  void SetHTTPProxyPort(int32_t port) {
    if (port >= 1 && port <= 65535) proxyPort_ = port;
  }

 private:
  int32_t proxyPort_ = kDefaultProxyPort;
};

class HttpClientFactory {
 public:
  virtual ~HttpClientFactory() = default;
  virtual std::unique_ptr<HttpClient> Create() = 0;
};

}  // namespace zelt
