/*
 * Drives the HTTP client that CurlHttpClientFactory creates against loopback servers and raw
 * listeners, checking what it returns, what it sends and what it raises. Each fetch streams the
 * body into an OutputStream that the test points Output at; Fetch and FailureOf set that pointer
 * for one call. Failures of the exchange itself arrive as EHttpError, while exceptions thrown by
 * the output or the certificate handler reach the caller with their own type. Proxy settings and
 * the certificate handler are plain members set on the client before Get.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/curl_http_client.h"
#include "platform/exceptions.h"
#include "tests/support/doubles.h"
#include "tests/support/failing_allocations.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/loopback_server.h"

namespace zelt::testing {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// Accepts every chunk, appending it to data and counting the calls, so a test can see both the
// whole body and how many pieces it came in.
class StringOutput : public OutputStream {
 public:
  std::string data;
  int writes = 0;
  bool Write(const char* bytes, size_t size) override {
    data.append(bytes, size);
    ++writes;
    return true;
  }
};

// Takes the first chunk, then refuses more.
class FullOutput : public OutputStream {
 public:
  int writes = 0;
  // The pre-increment makes the first call return true and every later one false; writes still
  // counts the refused calls.
  bool Write(const char*, size_t) override { return ++writes == 1; }
};

// Every byte value, many times over: larger than any single chunk.
std::string BinaryBody() {
  // 4096 rows of 256 bytes, 1,048,576 in all; row i starts at byte value i, so neighbouring rows
  // differ.
  std::string body;
  for (int i = 0; i < 4096; ++i)
    for (int b = 0; b < 256; ++b) body += static_cast<char>((b + i) & 0xFF);
  return body;
}

// Records, in order, each certificate the handler is shown, and holds the verdict the handler
// gives back.
struct CertificateLog {
  std::vector<X509Certificate> seen;
  bool answer = true;
};

// Without a log no handler is installed, so the client's usual certificate check applies, which
// WithoutAHandlerTheCertificateIsCheckedAsUsual relies on.
std::unique_ptr<HttpClient> NewClient(CertificateLog* certificates = nullptr) {
  auto client = CurlHttpClientFactory().Create();
  if (certificates)
    client->OnCertificateValidate = [certificates](const X509Certificate& certificate, bool& validate) {
      certificates->seen.push_back(certificate);
      validate = certificates->answer;
    };
  return client;
}

struct Reply {
  int32_t status;
  std::string body;
};

// Output points at a local that dies on return, so it is cleared before returning and the client
// keeps no pointer to it.
Reply Fetch(HttpClient& client, const std::string& url) {
  StringOutput output;
  client.Output = &output;
  int32_t status = client.Get(url);
  client.Output = nullptr;
  return {status, output.data};
}

// Expects Get to raise EHttpError with nothing written to the output, and returns its message; any
// other exception passes through. When nothing is raised the test is marked failed, and the empty
// result also fails any HasSubstr check on it.
std::string FailureOf(HttpClient& client, const std::string& url) {
  StringOutput output;
  client.Output = &output;
  try {
    client.Get(url);
  } catch (const EHttpError& e) {
    EXPECT_THAT(output.data, IsEmpty());
    return e.what();
  }
  ADD_FAILURE() << "no failure for " << url;
  return "";
}

// Points the client at a loopback proxy by address; the port goes through SetHTTPProxyPort, whose
// range check the last test covers.
void UseProxy(HttpClient& client, const LoopbackServer& proxy) {
  client.UseHTTPProxy = true;
  client.HTTPProxyHost = "127.0.0.1";
  client.SetHTTPProxyPort(proxy.port());
}

TEST(CurlHttpClient, GetReturnsTheStatusAndStreamsTheWholeBodyToOutput) {
  const std::string body = BinaryBody();
  LoopbackServer web("http", {{.path = "/job", .body = body}});
  auto client = NewClient();
  StringOutput output;
  client->Output = &output;

  EXPECT_EQ(client->Get(web.Url("/job")), 200);
  EXPECT_EQ(output.data, body);
  EXPECT_GT(output.writes, 1) << "the body should arrive chunk by chunk";

  // Without an output the body is dropped; the client is usable after Close.
  client->Close(true);
  client->Output = nullptr;
  EXPECT_EQ(client->Get(web.Url("/job")), 200);
  // Both GETs reached the server, the second one with no output set.
  EXPECT_THAT(web.Requests(), SizeIs(2));
}

// /missing is not among the server's routes; its 404 and the 500 of /broken both come back as
// Get's result, with no exception.
TEST(CurlHttpClient, ErrorStatusesAreReturnedNotRaised) {
  LoopbackServer web("http", {{.path = "/broken", .status = 500, .body = "server trouble"}});
  auto client = NewClient();
  EXPECT_EQ(Fetch(*client, web.Url("/missing")).status, 404);
  EXPECT_EQ(Fetch(*client, web.Url("/broken")).status, 500);
}

TEST(CurlHttpClient, AcceptEncodingIsSentOnlyWithCompression) {
  LoopbackServer web("http", {{.path = "/job", .body = "plain"}});
  auto client = NewClient();
  client->UseCompression = true;
  Fetch(*client, web.Url("/job"));
  client->UseCompression = false;
  Fetch(*client, web.Url("/job"));

  auto requests = web.Requests();
  ASSERT_THAT(requests, SizeIs(2));
  // The server records each request as text with quoted header names and values, so the header is
  // matched in that form.
  EXPECT_THAT(requests[0], HasSubstr("\"Accept-Encoding\": \"gzip, deflate\""));
  EXPECT_THAT(requests[1], Not(HasSubstr("Accept-Encoding")));
}

TEST(CurlHttpClient, GzipAndDeflateRepliesAreDecoded) {
  // 20000 identical bytes that the server sends gzip- or deflate-encoded; the reply passes only if
  // it comes back decoded to the same text.
  const std::string body(20000, 'x');
  LoopbackServer web("http", {{.path = "/gzip", .body = body, .encoding = "gzip"},
                              {.path = "/deflate", .body = body, .encoding = "deflate"}});
  auto client = NewClient();
  for (const char* path : {"/gzip", "/deflate"}) {
    Reply reply = Fetch(*client, web.Url(path));
    EXPECT_EQ(reply.status, 200) << path;
    EXPECT_EQ(reply.body, body) << path;
  }
}

TEST(CurlHttpClient, RedirectsAreFollowedToTheFinalReply) {
  LoopbackServer web("http", {{.path = "/old", .status = 302, .body = "moved", .location = "/new"},
                              {.path = "/new", .body = "final"},
                              {.path = "/loop", .status = 302, .location = "/loop"}});
  auto client = NewClient();

  Reply reply = Fetch(*client, web.Url("/old"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "final");

  EXPECT_THAT(FailureOf(*client, web.Url("/loop")), HasSubstr("redirect"));
  // /old and /new make two requests; /loop is asked once and then redirected to itself ten times,
  // 1 + 10 = 11, before the client gives up.
  EXPECT_THAT(web.Requests(), SizeIs(2 + 11)) << "ten redirects are followed, no more";
}

// The request line as a raw listener receives it, byte for byte: nothing of
// the URL is encoded or resolved. A fragment is never sent.
TEST(CurlHttpClient, TheUrlIsSentAsGiven) {
  // Spaces, dot segments, double slashes, a broken percent escape and raw non-ASCII bytes all pass
  // through unchanged; only the last case's expected target differs from its input.
  const struct {
    std::string target;
    std::string requestTarget;
  } cases[] = {
      {"/zeltping?id=7&zeltVer=2.0.16.229", "/zeltping?id=7&zeltVer=2.0.16.229"},
      {"/report?shop=Main Street&zeltVer=2.0.16.229", "/report?shop=Main Street&zeltVer=2.0.16.229"},
      {"/my reports/in?x", "/my reports/in?x"},
      {"/a/../b/./c?q=../x&printers=T2ZmaWNl+/=", "/a/../b/./c?q=../x&printers=T2ZmaWNl+/="},
      {"/a//b/..?x=%41%2", "/a//b/..?x=%41%2"},
      {"/caf\xC3\xA9/\xFF?z=\xC3\xA9", "/caf\xC3\xA9/\xFF?z=\xC3\xA9"},
      {"/page?x=1#part two", "/page?x=1"},
  };
  // Content-Length 0 lets the client finish the reply without waiting on the listener.
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  auto client = NewClient();
  auto proxied = NewClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    LoopbackListener server;
    server.AnswerOneRequest(ok);
    EXPECT_EQ(client->Get("http://127.0.0.1:" + std::to_string(server.port()) + c.target), 200);
    const std::string request = server.Received();
    // Only the request line, up to the first CRLF, is compared; the headers after it are not
    // checked.
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET " + c.requestTarget + " HTTP/1.1");

    // A proxy is sent the whole URL, just as unchanged.
    LoopbackListener proxy;
    proxy.AnswerOneRequest(ok);
    proxied->UseHTTPProxy = true;
    proxied->HTTPProxyHost = "127.0.0.1";
    proxied->SetHTTPProxyPort(proxy.port());
    // The host only needs to appear in the absolute URL that the proxy listener receives; the test
    // expects 200 all the same.
    EXPECT_EQ(proxied->Get("http://printing.example" + c.target), 200);
    const std::string forwarded = proxy.Received();
    EXPECT_EQ(forwarded.substr(0, forwarded.find("\r\n")),
              "GET http://printing.example" + c.requestTarget + " HTTP/1.1");
  }
}

TEST(CurlHttpClient, AUrlThatCannotBeParsedIsRefusedWithTheParsersWord) {
  auto client = NewClient();
  // A space in the host, a port above 65535 and an IPv6 address missing its closing bracket.
  for (const std::string url : {"http://print server/job", "http://127.0.0.1:99999/job", "http://[::1/job"})
    EXPECT_THAT(FailureOf(*client, url), HasSubstr("URL using bad/illegal format or missing URL: URL rejected: "))
        << url;
}

TEST(CurlHttpClient, OnlyHttpAndHttpsUrlsAreFetched) {
  // A redirect to a file URL must be refused just like a file URL given directly.
  LoopbackServer web("http", {{.path = "/to-file", .status = 302, .location = "file:///etc/passwd"}});
  // The other schemes name a port nothing listens on, so an attempt to connect would fail with a
  // message other than the one expected.
  DeadLoopbackPort dead;
  const std::string port = std::to_string(dead.port());
  auto client = NewClient();
  for (const std::string& url : {std::string("file:///etc/passwd"), "ftp://127.0.0.1:" + port + "/",
                                 "dict://127.0.0.1:" + port + "/", "gopher://127.0.0.1:" + port + "/",
                                 web.Url("/to-file")})
    EXPECT_THAT(FailureOf(*client, url), HasSubstr("Unsupported protocol")) << url;
}

TEST(CurlHttpClient, AnUnreachableServerRaisesOneLineNamingTheFailure) {
  DeadLoopbackPort dead;
  auto client = NewClient();
  std::string message = FailureOf(*client, "http://127.0.0.1:" + std::to_string(dead.port()) + "/job");
  // The message must name the refusal, the address and the port.
  EXPECT_THAT(message, AllOf(HasSubstr("Connection refused"), HasSubstr("127.0.0.1"),
                             HasSubstr(std::to_string(dead.port()))));
  EXPECT_EQ(message.find('\n'), std::string::npos);
}

TEST(CurlHttpClient, AnOutputThatRefusesMoreDataAbortsTheDownload) {
  LoopbackServer web("http", {{.path = "/job", .body = BinaryBody()}});
  auto client = NewClient();
  FullOutput output;
  client->Output = &output;
  try {
    client->Get(web.Url("/job"));
    FAIL() << "the download went on";
  } catch (const EHttpError& e) {
    EXPECT_THAT(e.what(), HasSubstr("could not be stored"));
  }
  // The first Write is accepted and the second refused; a third would mean the transfer went on.
  EXPECT_EQ(output.writes, 2) << "nothing is written after the refusal";
}

TEST(CurlHttpClient, AFailureOfTheOutputReachesTheCaller) {
  struct BrokenOutput : OutputStream {
    bool Write(const char*, size_t) override { throw EInOutError("disk full"); }
  } output;
  LoopbackServer web("http", {{.path = "/job", .body = "data"}});
  auto client = NewClient();
  client->Output = &output;
  // The output's own exception type arrives, not an EHttpError in its place.
  EXPECT_THROW(client->Get(web.Url("/job")), EInOutError);
}

// Each test gets a fresh HTTPS server, whose certificate names CN=localhost as subject and issuer,
// and an empty log whose handler says yes unless a test changes answer.
class CurlHttpsClient : public ::testing::Test {
 protected:
  LoopbackServer web{"https", {{.path = "/job", .body = "secure body"}}};
  CertificateLog certificates;
};

TEST_F(CurlHttpsClient, ASelfSignedCertificateIsAcceptedThroughTheHandler) {
  auto client = NewClient(&certificates);
  // Reached by address although the certificate names localhost: the
  // handler's verdict covers the name too.
  Reply reply = Fetch(*client, web.Url("/job"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "secure body");
  // One connection, so the handler is asked once.
  ASSERT_THAT(certificates.seen, SizeIs(1));
  EXPECT_EQ(certificates.seen[0].subject, "CN=localhost");
  EXPECT_EQ(certificates.seen[0].issuer, "CN=localhost");
}

TEST_F(CurlHttpsClient, ACertificateTheHandlerRefusesEndsTheExchange) {
  certificates.answer = false;
  auto client = NewClient(&certificates);
  EXPECT_THAT(FailureOf(*client, web.Url("/job")), HasSubstr("certificate"));
  EXPECT_THAT(certificates.seen, SizeIs(1));
  // The handshake ends on the refusal, so the server never sees a request.
  EXPECT_THAT(web.Requests(), IsEmpty());
}

TEST_F(CurlHttpsClient, WithoutAHandlerTheCertificateIsCheckedAsUsual) {
  auto client = NewClient();
  // The self-signed certificate fails the usual check.
  EXPECT_THAT(FailureOf(*client, web.Url("/job")), HasSubstr("certificate"));
  EXPECT_THAT(web.Requests(), IsEmpty());
}

TEST_F(CurlHttpsClient, AFailureOfTheHandlerReachesTheCaller) {
  auto client = NewClient();
  // The exception thrown here must arrive with its own type, and no request may reach the server.
  client->OnCertificateValidate = [](const X509Certificate&, bool&) { throw EConvertError("handler broke"); };
  EXPECT_THROW(Fetch(*client, web.Url("/job")), EConvertError);
  EXPECT_THAT(web.Requests(), IsEmpty());
}

// The certificate's names are read inside OpenSSL's check; memory running out
// there ends the exchange and reaches the caller, and the client stays usable.
TEST(CurlHttpClient, MemoryRunningOutWhileTheCertificateIsReadReachesTheCaller) {
  // 60-character O and OU fields make the subject longer; the last check finds them in what the
  // handler received.
  const std::string organisation(60, 'o');
  LoopbackServer web("https", {{.path = "/job", .body = "secure body"}},
                     {"--subject", "/O=" + organisation + "/OU=" + organisation + "/CN=localhost"});
  CertificateLog certificates;
  auto client = NewClient(&certificates);
  const std::string url = web.Url("/job");
  StringOutput output;
  client->Output = &output;
  {
    // The failing allocations are confined to this guard's scope, which covers only the first Get.
    AllocationsFail outOfMemory(100);
    EXPECT_THROW(client->Get(url), std::bad_alloc);
  }
  // The failed attempt sent no request, and the same client then fetches normally.
  EXPECT_THAT(web.Requests(), IsEmpty());
  Reply reply = Fetch(*client, url);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "secure body");
  // Only one certificate is logged over both attempts.
  ASSERT_THAT(certificates.seen, SizeIs(1));
  EXPECT_THAT(certificates.seen[0].subject, HasSubstr(organisation));
}

// Each proxy test gets a plain and an HTTPS server; the proxies are made per test, some of them
// demanding credentials.
class CurlHttpClientThroughProxy : public ::testing::Test {
 protected:
  LoopbackServer web{"http", {{.path = "/job", .body = "plain body"}}};
  LoopbackServer secureWeb{"https", {{.path = "/job", .body = "secure body"}}};
  CertificateLog certificates;
};

TEST_F(CurlHttpClientThroughProxy, HttpGoesToTheProxyAsAnAbsoluteUrl) {
  LoopbackServer proxy("proxy");
  auto client = NewClient(&certificates);
  UseProxy(*client, proxy);
  Reply reply = Fetch(*client, web.Url("/job"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "plain body");
  // The proxy sees one request whose line carries the plain server's absolute URL.
  EXPECT_THAT(proxy.Requests(),
              ElementsAre(HasSubstr("\"request_line\": \"GET " + web.Url("/job") + " HTTP/1.1\"")));
}

TEST_F(CurlHttpClientThroughProxy, HttpsGoesThroughAConnectTunnel) {
  LoopbackServer proxy("proxy");
  auto client = NewClient(&certificates);
  UseProxy(*client, proxy);
  Reply reply = Fetch(*client, secureWeb.Url("/job"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "secure body");
  // The handler still sees the server's certificate, since TLS runs through the tunnel; the proxy
  // sees only CONNECT to the address and port.
  EXPECT_THAT(certificates.seen, SizeIs(1));
  std::string target = "127.0.0.1:" + std::to_string(secureWeb.port());
  EXPECT_THAT(proxy.Requests(), ElementsAre(HasSubstr("\"request_line\": \"CONNECT " + target + " HTTP/1.1\"")));
}

TEST_F(CurlHttpClientThroughProxy, CredentialsAnswerTheProxysChallenge) {
  struct Case {
    std::string url;
    std::string body;
  };
  // A fresh credential-demanding proxy per case, once for the plain server and once for the HTTPS
  // one.
  for (const Case& c : {Case{web.Url("/job"), "plain body"}, Case{secureWeb.Url("/job"), "secure body"}}) {
    LoopbackServer proxy("proxy", {}, {"--auth", "user:secret"});
    auto client = NewClient(&certificates);
    UseProxy(*client, proxy);
    client->HTTPProxyUsername = "user";
    client->HTTPProxyPassword = "secret";
    Reply reply = Fetch(*client, c.url);
    EXPECT_EQ(reply.status, 200) << c.url;
    EXPECT_EQ(reply.body, c.body) << "only the final reply reaches the output";
    // The first request carries no credentials and is challenged; the second repeats it with a
    // Basic Proxy-Authorization header for the user name and password set above.
    EXPECT_THAT(proxy.Requests(), ElementsAre(Not(HasSubstr("Proxy-Authorization")),
                                              HasSubstr("\"Proxy-Authorization\": \"Basic dXNlcjpzZWNyZXQ=\"")))
        << c.url;
  }
}

TEST_F(CurlHttpClientThroughProxy, WrongCredentialsAreRefusedByTheProxy) {
  LoopbackServer proxy("proxy", {}, {"--auth", "user:secret"});
  auto client = NewClient(&certificates);
  UseProxy(*client, proxy);
  client->HTTPProxyUsername = "user";
  client->HTTPProxyPassword = "wrong";
  // Over plain HTTP the proxy's 407 is the final reply and comes back as a status; for HTTPS the
  // tunnel cannot open, so Get raises an error naming 407.
  EXPECT_EQ(Fetch(*client, web.Url("/job")).status, 407);
  EXPECT_THAT(FailureOf(*client, secureWeb.Url("/job")), HasSubstr("407"));
  // Neither target server is reached.
  EXPECT_THAT(web.Requests(), IsEmpty());
  EXPECT_THAT(secureWeb.Requests(), IsEmpty());
}

TEST_F(CurlHttpClientThroughProxy, TheEnvironmentNeitherAddsNorBypassesAProxy) {
  LoopbackServer proxy("proxy");
  const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.port());
  // deque::emplace_back never moves existing elements, so each ScopedEnv stays where it was built
  // until the test ends.
  std::deque<ScopedEnv> environment;
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    environment.emplace_back(name, proxyUrl.c_str());
  // no_proxy and NO_PROXY set to * would bypass every proxy if the client heeded them.
  environment.emplace_back("no_proxy", "*");
  environment.emplace_back("NO_PROXY", "*");

  auto direct = NewClient(&certificates);
  EXPECT_EQ(Fetch(*direct, web.Url("/job")).status, 200);
  EXPECT_EQ(Fetch(*direct, secureWeb.Url("/job")).status, 200);
  // The direct client ignores the proxy variables: the proxy sees nothing.
  EXPECT_THAT(proxy.Requests(), IsEmpty());

  auto proxied = NewClient(&certificates);
  UseProxy(*proxied, proxy);
  EXPECT_EQ(Fetch(*proxied, web.Url("/job")).status, 200);
  EXPECT_EQ(Fetch(*proxied, secureWeb.Url("/job")).status, 200);
  // The configured proxy is used despite no_proxy, one request per fetch.
  EXPECT_THAT(proxy.Requests(), SizeIs(2));
}

TEST(HttpClientProxyPort, OnlyRealPortNumbersReplaceTheDefault) {
  struct Case {
    int32_t given;
    int32_t kept;
  };
  // Zero, negatives and values above 65535 leave the default 3128; 1, 8080 and 65535 are taken as
  // given.
  for (Case c : {Case{0, 3128}, {-5, 3128}, {65536, 3128}, {70000, 3128}, {1, 1}, {8080, 8080}, {65535, 65535}}) {
    // A new client per case, so each starts from the default.
    auto client = CurlHttpClientFactory().Create();
    client->SetHTTPProxyPort(c.given);
    EXPECT_EQ(client->HTTPProxyPort(), c.kept) << c.given;
  }
}

}  // namespace
}  // namespace zelt::testing
