#include "platform/curl_http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>

#include <cstdio>
#include <exception>
#include <string>
#include <utility>

#include "platform/exceptions.h"
#include "platform/sigpipe_blocked.h"

namespace zelt {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
// Below this rate, kept up for the stall time, a reply has stalled. A server
// that trickles a few bytes a second would otherwise take decades to reach
// the size bound of a job.
constexpr long kSlowestReplyBytesPerSecond = 1024;
constexpr long kMaxRedirects = 10;
// A job URL may only ever fetch over the web, never read local files or
// speak other protocols, whether given directly or through a redirect.
constexpr char kAllowedProtocols[] = "http,https";
constexpr char kAcceptedEncodings[] = "gzip, deflate";
// A body that is kept (a print job, which goes to disk as it arrives) is
// received in blocks of the largest size libcurl allows: fewer, larger writes.
constexpr long kBodyBufferSize = 512 * 1024;

void InitCurlOnce() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK)
    throw EHttpError(std::string("The HTTP library could not be started: ") + curl_easy_strerror(result));
}

std::string NameText(const X509_NAME* name) {
  if (!name) return "";
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio) return "";
  // RFC 2253 form ("CN=localhost,O=..."), keeping UTF-8 as it is.
  X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  std::string text(data, size > 0 ? static_cast<size_t>(size) : 0);
  BIO_free(bio);
  return text;
}

// One line of text, whatever the library put in its buffer.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string HostOf(const char* url) {
  std::string host;
  if (!url) return host;
  CURLU* parsed = curl_url();
  char* part = nullptr;
  if (parsed && curl_url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    host = part;
    curl_free(part);
  }
  curl_url_cleanup(parsed);
  return host;
}

// libcurl says 'Protocol "file" not supported or disabled in libcurl'; the
// user is better served by what is allowed.
std::string RefusedSchemeText(const std::string& detail) {
  std::string text = "Unsupported protocol";
  size_t open = detail.find('"');
  size_t close = open == std::string::npos ? open : detail.find('"', open + 1);
  if (close != std::string::npos) text += " " + detail.substr(open, close - open + 1);
  return text + ": only http and https URLs can be fetched";
}

// The proxy setting holds a host only; the scheme is pinned so that no text
// in the settings file can switch to another kind of proxy.
std::string ProxyUrl(const std::string& host) {
  in6_addr address;
  if (inet_pton(AF_INET6, host.c_str(), &address) == 1) return "http://[" + host + "]";
  return "http://" + host;
}

// The path and query of a parsed URL, as they were written.
std::string RequestTarget(CURLU* url) {
  std::string target;
  char* part = nullptr;
  if (curl_url_get(url, CURLUPART_PATH, &part, 0) == CURLUE_OK) {
    target = part;
    curl_free(part);
  }
  if (curl_url_get(url, CURLUPART_QUERY, &part, 0) == CURLUE_OK) {
    target += "?" + std::string(part);
    curl_free(part);
  }
  return target.empty() ? "/" : target;
}

template <typename T>
void SetOption(CURL* curl, CURLoption option, T value) {
  CURLcode code = curl_easy_setopt(curl, option, value);
  if (code != CURLE_OK)
    throw EHttpError(std::string("The HTTP client could not be set up: ") + curl_easy_strerror(code));
}

class CurlHttpClient : public HttpClient {
 public:
  explicit CurlHttpClient(std::chrono::seconds stallTime) : stallTime_(stallTime) { InitCurlOnce(); }
  ~CurlHttpClient() override { Close(true); }
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  int32_t Get(const std::string& url) override;

  // Every exchange is a single GET, so closing gently and at once are the
  // same: the handle and every connection it keeps are released.
  void Close(bool) override {
    if (curl_) curl_easy_cleanup(curl_);
    curl_ = nullptr;
    curl_url_cleanup(url_);
    url_ = nullptr;
  }

 private:
  CURL* Handle();
  int32_t GetOnce(const std::string& url);
  const char* RedirectUrl();
  const char* RedirectUrlOfCutReply();
  bool IsRedirectReply();
  size_t DropBody(size_t length);
  void SetRequestOptions(const std::string& url);
  void SetUrlAsGiven(const std::string& url);
  bool ProxyInUse() const;
  bool SentAsAbsoluteUrl() const;
  void SetProxyOptions();
  void SetCertificateOptions();
  void RaiseFailure(CURLcode code);
  std::string FailureText(CURLcode code);
  std::string EffectiveHost();

  static size_t ReceiveBody(char* data, size_t size, size_t count, void* client);
  static CURLcode PrepareTls(CURL* curl, void* sslContext, void* client);
  static int AskCertificateHandler(X509_STORE_CTX* store, void* client);

  const std::chrono::seconds stallTime_;
  CURL* curl_ = nullptr;
  CURLU* url_ = nullptr;  // the parsed URL of the current exchange
  size_t dropped_ = 0;     // of the current reply's body, bytes read and not kept
  bool replyCut_ = false;  // the current reply was ended at kUnkeptReplyLimit
  std::string cutRedirect_;  // where a redirect cut short sends the client on to
  char error_[CURL_ERROR_SIZE] = {};
  // A failure raised inside a library callback waits here until the
  // library has returned, since it must not cross C code.
  std::exception_ptr callbackFailure_;
  bool outputRefused_ = false;
  bool certificateRefused_ = false;
};

CURL* CurlHttpClient::Handle() {
  if (!curl_) curl_ = curl_easy_init();
  if (!curl_) throw EHttpError("The HTTP client could not be created");
  curl_easy_reset(curl_);
  return curl_;
}

// Redirects are followed here rather than by libcurl, which would send the
// first request's target again to every place it is sent on to.
int32_t CurlHttpClient::Get(const std::string& url) {
  std::string next = url;
  for (long followed = 0;; ++followed) {
    const int32_t status = GetOnce(next);
    const char* location = RedirectUrl();
    if (!location) return status;
    if (followed == kMaxRedirects) {
      snprintf(error_, sizeof error_, "Maximum (%ld) redirects followed", kMaxRedirects);
      RaiseFailure(CURLE_TOO_MANY_REDIRECTS);
    }
    next = location;
  }
}

// While a reply arrives: whether it sends the client on, as a status 3xx with
// a Location does; libcurl names the place only once the reply has ended.
bool CurlHttpClient::IsRedirectReply() {
  long status = 0;
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
  curl_header* location = nullptr;
  return status >= 300 && status < 400 &&
         curl_easy_header(curl_, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK;
}

// Where the ended reply sends the client on to, or null when it is the final one.
const char* CurlHttpClient::RedirectUrl() {
  if (replyCut_) return RedirectUrlOfCutReply();
  char* location = nullptr;
  curl_easy_getinfo(curl_, CURLINFO_REDIRECT_URL, &location);
  return location;
}

// libcurl names the next place only for a reply that ran to its end, so for
// one cut short it is resolved here the way libcurl resolves it.
const char* CurlHttpClient::RedirectUrlOfCutReply() {
  curl_header* location = nullptr;
  if (!IsRedirectReply() || curl_easy_header(curl_, "Location", 0, CURLH_HEADER, -1, &location) != CURLHE_OK)
    return nullptr;
  CURLU* next = curl_url_dup(url_);
  char* text = nullptr;
  if (next &&
      curl_url_set(next, CURLUPART_URL, location->value, CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS) ==
          CURLUE_OK &&
      curl_url_get(next, CURLUPART_URL, &text, 0) == CURLUE_OK) {
    cutRedirect_ = text;
    curl_free(text);
  } else {
    cutRedirect_.clear();
  }
  curl_url_cleanup(next);
  return cutRedirect_.empty() ? nullptr : cutRedirect_.c_str();
}

int32_t CurlHttpClient::GetOnce(const std::string& url) {
  CURL* curl = Handle();
  error_[0] = '\0';
  callbackFailure_ = nullptr;
  dropped_ = 0;
  replyCut_ = false;
  outputRefused_ = false;
  certificateRefused_ = false;
  SetRequestOptions(url);
  SetProxyOptions();
  SetCertificateOptions();

  CURLcode code;
  {
    // libcurl is told not to touch signals (NOSIGNAL), so a peer that closes a
    // TLS connection while it is written to would otherwise end the program.
    SigpipeBlocked noSigpipe;
    code = curl_easy_perform(curl);
  }
  // A reply cut at the bound has ended as far as the caller is concerned.
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && replyCut_)) RaiseFailure(code);

  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return static_cast<int32_t>(status);
}

void CurlHttpClient::SetRequestOptions(const std::string& url) {
  SetOption(curl_, CURLOPT_ERRORBUFFER, error_);
  SetOption(curl_, CURLOPT_NOSIGNAL, 1L);
  SetOption(curl_, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  SetUrlAsGiven(url);
  SetOption(curl_, CURLOPT_HTTPGET, 1L);
  SetOption(curl_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Reports are held to the same rate: a report's reply is short, and a
  // server that does not send it has stalled whatever is asked.
  SetOption(curl_, CURLOPT_LOW_SPEED_LIMIT, kSlowestReplyBytesPerSecond);
  SetOption(curl_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallTime_.count()));
  if (UseCompression) SetOption(curl_, CURLOPT_ACCEPT_ENCODING, kAcceptedEncodings);
  // Only a hint: libcurl refuses to resize the buffer of a handle that has
  // already been used, which then keeps the size it has.
  if (Output) curl_easy_setopt(curl_, CURLOPT_BUFFERSIZE, kBodyBufferSize);
  SetOption(curl_, CURLOPT_WRITEFUNCTION, &CurlHttpClient::ReceiveBody);
  SetOption(curl_, CURLOPT_WRITEDATA, static_cast<void*>(this));
}

// The request goes out with the URL as the caller wrote it: a blank stays a
// blank, no byte is percent-encoded and "/a/../b" is not resolved to "/b",
// since the web server may rely on any of them. libcurl would encode blanks
// and bytes 80-FF in the path of a direct request, so the request target is
// given whole; a proxy is sent the absolute URL, which libcurl leaves as it
// is. Schemes are checked by the protocol options, not here.
void CurlHttpClient::SetUrlAsGiven(const std::string& url) {
  curl_url_cleanup(url_);
  url_ = curl_url();
  if (!url_) throw EHttpError("The HTTP client could not be set up: out of memory");
  const CURLUcode parsed = curl_url_set(url_, CURLUPART_URL, url.c_str(),
                                        CURLU_ALLOW_SPACE | CURLU_PATH_AS_IS | CURLU_GUESS_SCHEME |
                                            CURLU_NON_SUPPORT_SCHEME);
  if (parsed != CURLUE_OK)
    throw EHttpError(std::string(curl_easy_strerror(CURLE_URL_MALFORMAT)) + ": URL rejected: " +
                     curl_url_strerror(parsed));
  SetOption(curl_, CURLOPT_CURLU, url_);
  if (!SentAsAbsoluteUrl()) SetOption(curl_, CURLOPT_REQUEST_TARGET, RequestTarget(url_).c_str());
  SetOption(curl_, CURLOPT_PATH_AS_IS, 1L);  // also where a redirect points to
}

bool CurlHttpClient::ProxyInUse() const { return UseHTTPProxy && !HTTPProxyHost.empty(); }

// An http URL through a proxy is sent whole, not as path and query.
bool CurlHttpClient::SentAsAbsoluteUrl() const {
  if (!ProxyInUse()) return false;
  char* scheme = nullptr;
  if (curl_url_get(url_, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
  const bool plainHttp = strcasecmp(scheme, "http") == 0;
  curl_free(scheme);
  return plainHttp;
}

void CurlHttpClient::SetProxyOptions() {
  // The proxy comes from the settings alone: an empty proxy also keeps
  // libcurl from taking one from http_proxy and its kin.
  if (!ProxyInUse()) {
    SetOption(curl_, CURLOPT_PROXY, "");
    return;
  }
  SetOption(curl_, CURLOPT_PROXY, ProxyUrl(HTTPProxyHost).c_str());
  SetOption(curl_, CURLOPT_PROXYPORT, static_cast<long>(HTTPProxyPort()));
  SetOption(curl_, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  SetOption(curl_, CURLOPT_NOPROXY, "");  // no_proxy from the environment must not bypass it
  if (HTTPProxyUsername.empty()) return;
  SetOption(curl_, CURLOPT_PROXYUSERNAME, HTTPProxyUsername.c_str());
  SetOption(curl_, CURLOPT_PROXYPASSWORD, HTTPProxyPassword.c_str());
  SetOption(curl_, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
}

void CurlHttpClient::SetCertificateOptions() {
  // Without a handler the usual checks against the system's authorities apply.
  if (!OnCertificateValidate) return;
  // With one, the handler alone judges the server certificate, its name included.
  SetOption(curl_, CURLOPT_SSL_VERIFYPEER, 1L);
  SetOption(curl_, CURLOPT_SSL_VERIFYHOST, 0L);
  // No store of authorities is consulted, so a machine without a CA bundle
  // still reaches servers that the handler accepts.
  SetOption(curl_, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  SetOption(curl_, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  SetOption(curl_, CURLOPT_SSL_CTX_FUNCTION, &CurlHttpClient::PrepareTls);
  SetOption(curl_, CURLOPT_SSL_CTX_DATA, static_cast<void*>(this));
  // A resumed TLS session skips the certificate; every handshake must ask.
  SetOption(curl_, CURLOPT_SSL_SESSIONID_CACHE, 0L);
}

CURLcode CurlHttpClient::PrepareTls(CURL*, void* sslContext, void* client) {
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), &CurlHttpClient::AskCertificateHandler,
                                   client);
  return CURLE_OK;
}

// Stands in for OpenSSL's chain check: the handler's answer is the verdict.
int CurlHttpClient::AskCertificateHandler(X509_STORE_CTX* store, void* client) {
  auto* self = static_cast<CurlHttpClient*>(client);
  bool validate = false;
  // Reading the names may fail too (memory), and must not cross OpenSSL either.
  try {
    if (X509* leaf = X509_STORE_CTX_get0_cert(store)) {
      X509Certificate certificate{NameText(X509_get_subject_name(leaf)), NameText(X509_get_issuer_name(leaf))};
      self->OnCertificateValidate(certificate, validate);
    }
  } catch (...) {
    self->callbackFailure_ = std::current_exception();
    validate = false;
  }
  if (validate) return 1;
  self->certificateRefused_ = true;
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

size_t CurlHttpClient::ReceiveBody(char* data, size_t size, size_t count, void* client) {
  auto* self = static_cast<CurlHttpClient*>(client);
  size_t length = size * count;
  if (length == 0) return 0;
  // A redirect's own body is not the reply.
  if (!self->Output || self->IsRedirectReply()) return self->DropBody(length);
  try {
    if (self->Output->Write(data, length)) return length;
    self->outputRefused_ = true;
  } catch (...) {
    self->callbackFailure_ = std::current_exception();
  }
  return CURL_WRITEFUNC_ERROR;
}

size_t CurlHttpClient::DropBody(size_t length) {
  if (length > kUnkeptReplyLimit - dropped_) {
    replyCut_ = true;
    return CURL_WRITEFUNC_ERROR;
  }
  dropped_ += length;
  return length;
}

void CurlHttpClient::RaiseFailure(CURLcode code) {
  if (callbackFailure_) std::rethrow_exception(std::exchange(callbackFailure_, nullptr));
  if (outputRefused_)
    throw EHttpError("The reply from " + EffectiveHost() + " could not be stored; the download was aborted");
  if (certificateRefused_) throw EHttpError("The certificate of the server " + EffectiveHost() + " was not accepted");
  throw EHttpError(FailureText(code));
}

// libcurl's summary of the failure and its details, then the server unless
// the details already name the host they were about.
std::string CurlHttpClient::FailureText(CURLcode code) {
  const std::string summary = curl_easy_strerror(code);
  std::string detail = OneLine(error_);
  if (code == CURLE_UNSUPPORTED_PROTOCOL) return RefusedSchemeText(detail);
  if (detail.ends_with(": " + summary)) detail.resize(detail.size() - summary.size() - 2);
  // For a failed connection the system's reason ("Connection refused") says
  // more than the library's summary does.
  long systemError = 0;
  if (code == CURLE_COULDNT_CONNECT && curl_easy_getinfo(curl_, CURLINFO_OS_ERRNO, &systemError) == CURLE_OK &&
      systemError != 0 && !detail.empty())
    detail += ": " + SystemErrorText(static_cast<int>(systemError));
  std::string text = summary;
  if (!detail.empty() && detail != summary) text += ": " + detail;
  bool namesItsHost = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                      code == CURLE_COULDNT_RESOLVE_PROXY;
  std::string host = EffectiveHost();
  if (!namesItsHost && !host.empty()) text += " (server " + host + ")";
  return text;
}

std::string CurlHttpClient::EffectiveHost() {
  char* url = nullptr;
  curl_easy_getinfo(curl_, CURLINFO_EFFECTIVE_URL, &url);
  return HostOf(url);
}

}  // namespace

std::unique_ptr<HttpClient> CurlHttpClientFactory::Create() { return std::make_unique<CurlHttpClient>(stallTime_); }

}  // namespace zelt
