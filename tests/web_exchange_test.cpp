// The whole exchange with the web server in-process: the real HTTP client and
// real servers and proxies on loopback, with the GUI and shell recorded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "mainform/settings.h"
#include "mainform/mainform.h"
#include "platform/curl_http_client.h"
#include "tests/support/doubles.h"
#include "tests/support/job_builder.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/loopback_server.h"

namespace zelt {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::LoopbackRoute;
using testing::LoopbackServer;

// A raw job for the default printer.
std::string RawJob(const std::string& data) { return testing::JobContainer(data, testing::PrinterSection(0)); }

// Uses the real curl-based client factory, with the rest of the platform faked. TEMP and
// XDG_CONFIG_HOME point at private folders. Two printers are installed, Main first, and the tests
// expect jobs for the default printer to be printed on Main.
class WebExchangeTest : public ::testing::Test {
 protected:
  WebExchangeTest() { fake.printer.printers = {"Main", "Side"}; }

  // Message box texts in the order the boxes were shown.
  std::vector<std::string> BoxTexts() {
    std::vector<std::string> texts;
    for (const auto& box : fake.gui.boxes) texts.push_back(box.text);
    return texts;
  }
  testing::TempDir tmp;
  testing::ScopedEnv temp{"TEMP", tmp.path().c_str()};
  testing::TempDir config;
  testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().c_str()};
  testing::FakePlatform fake;
  // The stall time, shortened so that the tests of servers that stall end
  // soon; servers that work are far above the rate it asks for.
  CurlHttpClientFactory http{std::chrono::seconds(3)};
  // Only the HTTP factory is real. The fake GUI fills three of the platform's roles.
  Platform platform{fake.gui, fake.gui, fake.gui, fake.shell, http, fake.printer, fake.printDialog, fake.sockets,
                    fake.pictures, fake.zip, fake.converterProfile};
  // Declared last so it is built after platform, which it is given.
  TfrmMain form{platform};
};

// Statuses 500 and 404 still count as sent reports and show no box. The printers go as base64 of
// "Main|Side". Four reports give four closes. The server records each request as text holding the
// quoted request line and headers.
TEST_F(WebExchangeTest, ReportsRequestTheirExactUrls) {
  LoopbackServer web("http", {{"/ping", 200, "pong"}, {"/version", 500}, {"/printers", 404}});
  LoopbackServer secure("https", {{"/ping", 200}});
  form.Ping(web.Url("/ping?zeltping=1"));
  form.SendInstalledVersion(web.Url("/version?k=v"));
  form.SendInstalledPrinters(web.Url("/printers?k=v"));
  form.Ping(secure.Url("/ping?zeltping=1"));
  EXPECT_THAT(web.Requests(),
              ElementsAre(HasSubstr("\"GET /ping?zeltping=1&zeltVer=2.0.16.229 HTTP/1.1\""),
                          HasSubstr("\"GET /version?k=v&zeltVer=2.0.16.229 HTTP/1.1\""),
                          HasSubstr("\"GET /printers?k=v&printers=TWFpbnxTaWRl HTTP/1.1\"")));
  EXPECT_THAT(secure.Requests(), ElementsAre(HasSubstr("\"GET /ping?zeltping=1&zeltVer=2.0.16.229 HTTP/1.1\"")));
  // The client offers gzip and deflate, which the compressed job test relies on.
  EXPECT_THAT(web.Requests()[0], HasSubstr("\"Accept-Encoding\": \"gzip, deflate\""));
  EXPECT_THAT(BoxTexts(), IsEmpty());
  EXPECT_EQ(fake.gui.closeCount, 4);
}

// Byte for byte as a raw listener reads it: blanks and dot segments stay.
TEST_F(WebExchangeTest, ReportUrlsGoOutAsGiven) {
  const std::string printers = "&printers=TWFpbnxTaWRl";  // "Main|Side"
  const struct {
    void (TfrmMain::*report)(const std::string&);
    std::string target;
    std::string appended;
  } cases[] = {
      {&TfrmMain::Ping, "/app/../zeltping?user=Jo Smith", "&zeltVer=2.0.16.229"},
      {&TfrmMain::SendInstalledVersion, "/my app/./version?v= 1", "&zeltVer=2.0.16.229"},
      {&TfrmMain::SendInstalledPrinters, "/a/b/../../printers?shop=Main Street", printers},
  };
  // Each case uses a new raw listener that answers one request and keeps its bytes unparsed. The
  // request line must show blanks and the "." and ".." segments exactly, so the client neither
  // encodes nor normalises the target.
  for (const auto& c : cases) {
    testing::LoopbackListener server;
    server.AnswerOneRequest("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    (form.*c.report)("http://127.0.0.1:" + std::to_string(server.port()) + c.target);
    const std::string request = server.Received();
    // Only the request line, up to the first CRLF, is compared.
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET " + c.target + c.appended + " HTTP/1.1");
  }
  EXPECT_THAT(BoxTexts(), IsEmpty());
}

TEST_F(WebExchangeTest, UnreachableServerIsReportedWithTheClientsText) {
  LoopbackServer web("http");
  // A loopback port with nothing listening, so the connection is refused.
  testing::DeadLoopbackPort dead;
  const std::string url = "http://127.0.0.1:" + std::to_string(dead.port()) + "/v?a=1";
  form.SendInstalledVersion(url);
  ASSERT_EQ(fake.gui.boxes.size(), 1u);
  // The box uses the URL exactly as passed, followed by the client's own error text.
  EXPECT_THAT(fake.gui.boxes[0].text, HasSubstr("Connection to URL '" + url + "' failed.\r\nError Description: "));
  EXPECT_THAT(fake.gui.boxes[0].text, HasSubstr("Connection refused"));
}

// Every encoding, including none, must yield the same bytes at the printer. The body is therefore
// decoded before the job is parsed.
TEST_F(WebExchangeTest, CompressedJobsArriveDecoded) {
  const std::string data = "\x1b@label data " + std::string(5000, 'x');
  for (const char* encoding : {"gzip", "deflate", ""}) {
    LoopbackServer web("http", {{"/job", 200, RawJob(data), encoding}});
    // Cleared each round so the check sees only this round's job.
    fake.shell.commands.clear();
    form.ProcessPrintJob(web.Url("/job"));
    EXPECT_EQ(fake.shell.RawPrintFor("Main"), data) << encoding;
    EXPECT_THAT(web.Requests().at(0), HasSubstr("\"Accept-Encoding\": \"gzip, deflate\""));
  }
  EXPECT_THAT(BoxTexts(), IsEmpty());
}

// Four failed downloads each give one box and print nothing. A 404 names its status, and a body
// the job parser rejects gives the content message. A refused connection and the file: scheme show
// the client's error after "Error Description".
TEST_F(WebExchangeTest, JobDownloadFailures) {
  LoopbackServer web("http", {{"/missing", 404}, {"/short", 200, "tvj\x02" "1234567"}});
  testing::DeadLoopbackPort dead;
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(dead.port()) + "/job";
  form.ProcessPrintJob(web.Url("/missing"));
  form.ProcessPrintJob(web.Url("/short"));
  form.ProcessPrintJob(unreachable);
  // The client rejects this scheme as an unsupported protocol, so no local file is read.
  form.ProcessPrintJob("file:///etc/passwd");
  const auto texts = BoxTexts();
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "The URL '" + web.Url("/missing") +
                          "' is not valid (Status Code: 404). The print job process was cancelled.");
  EXPECT_EQ(texts[1], "The PrintJob content is not valid. The print job process was cancelled.");
  EXPECT_THAT(texts[2], HasSubstr("The URL '" + unreachable +
                                  "' is not valid. The print job process was cancelled.\r\nError Description: "));
  EXPECT_THAT(texts[2], HasSubstr("Connection refused"));
  EXPECT_THAT(texts[3], HasSubstr("\r\nError Description: Unsupported protocol"));
  EXPECT_TRUE(fake.shell.commands.empty());
}

// The stored proxy carries both jobs: plain HTTP as a GET of the absolute URL, HTTPS through a
// CONNECT tunnel. The proxy demands credentials, and the blank in the password must arrive
// unchanged.
TEST_F(WebExchangeTest, StoredProxyCarriesTheRequestAndItsCredentials) {
  LoopbackServer web("http", {{"/job", 200, RawJob("R")}});
  LoopbackServer secure("https", {{"/job", 200, RawJob("S")}});
  LoopbackServer proxy("proxy", {}, {"--auth", "alice:pa ss"});
  AccessSetting("ProxyHost", "127.0.0.1");
  AccessSetting("ProxyPort", std::to_string(proxy.port()));
  AccessSetting("ProxyUser", "alice");
  AccessSetting("ProxyPass", "pa ss");
  form.ProcessPrintJob(web.Url("/job"));
  form.ProcessPrintJob(secure.Url("/job"));
  EXPECT_THAT(BoxTexts(), IsEmpty());
  const auto seen = proxy.Requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_THAT(seen.front(), HasSubstr("GET " + web.Url("/job")));
  // Base64 of "alice:pa ss", presented when the proxy asks for it.
  EXPECT_THAT(seen, Contains(AllOf(HasSubstr("GET " + web.Url("/job")),
                                   HasSubstr("\"Proxy-Authorization\": \"Basic YWxpY2U6cGEgc3M=\""))));
  EXPECT_THAT(seen, Contains(AllOf(HasSubstr("CONNECT 127.0.0.1:" + std::to_string(secure.port())),
                                   HasSubstr("\"Proxy-Authorization\": \"Basic YWxpY2U6cGEgc3M=\""))));
  // Both jobs printed, one shell command each.
  EXPECT_EQ(fake.shell.commands.size(), 2u);
}

// An invalid port stops both the job and the report before either server or the proxy is reached.
// Each shows a box in its own wording.
TEST_F(WebExchangeTest, ProxyPortThatIsNoNumberSendsNothing) {
  LoopbackServer web("http", {{"/job", 200, RawJob("R")}});
  LoopbackServer proxy("proxy");
  AccessSetting("ProxyHost", "127.0.0.1");
  AccessSetting("ProxyPort", "abc");
  form.ProcessPrintJob(web.Url("/job"));
  form.Ping(web.Url("/p?zeltping"));
  EXPECT_THAT(web.Requests(), IsEmpty());
  EXPECT_THAT(proxy.Requests(), IsEmpty());
  EXPECT_THAT(BoxTexts(),
              ElementsAre("The URL '" + web.Url("/job") +
                              "' is not valid. The print job process was cancelled.\r\nError Description: \"abc\" is "
                              "an invalid integer",
                          "Connection to URL '" + web.Url("/p?zeltping") +
                              "' failed.\r\nError Description: \"abc\" is an invalid integer"));
}

// The record that the server makes when it stops sending a reply, which may
// come a little after the client has gone.
std::string ReplyEnd(const LoopbackServer& server) {
  // Polls the server's records every 20 ms for up to 10 s. If none holds "reply_sent", it returns
  // a placeholder that fails the callers' checks.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    for (const std::string& record : server.Requests())
      if (record.find("\"reply_sent\"") != std::string::npos) return record;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < bound);
  return "(no reply ended)";
}

// The report must stop after reading a bounded part, whatever the status. It shows no box and
// closes the form. "client_left" in the server's record shows the client dropped the connection.
TEST_F(WebExchangeTest, ReportWhoseReplyNeverEndsEndsAfterABoundedPartAsAFinishedOne) {
  // The server stops by itself only after a GiB.
  const struct {
    void (TfrmMain::*report)(const std::string&);
    int status;
  } cases[] = {{&TfrmMain::Ping, 200}, {&TfrmMain::SendInstalledPrinters, 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Route fields: path, status, body. endless keeps the body streaming.
    LoopbackRoute endless{"/r", c.status, "ok"};
    endless.endless = true;
    LoopbackServer web("http", {endless});
    (form.*c.report)(web.Url("/r?zeltping=1"));
    EXPECT_THAT(ReplyEnd(web), HasSubstr("\"client_left\": true"));
  }
  EXPECT_THAT(BoxTexts(), IsEmpty());
  EXPECT_EQ(fake.gui.closeCount, 2);
}

TEST_F(WebExchangeTest, RedirectWhoseBodyNeverEndsIsStillFollowed) {
  // The fourth field is the content encoding, left empty, and the fifth is where the redirect
  // points.
  LoopbackRoute redirect{"/old", 302, "moved", "", "/job"};
  redirect.endless = true;
  // The client must leave the endless redirect body and fetch /job, which then prints as "R".
  LoopbackServer web("http", {redirect, {"/job", 200, RawJob("R")}});
  form.ProcessPrintJob(web.Url("/old"));
  EXPECT_THAT(BoxTexts(), IsEmpty());
  EXPECT_EQ(fake.shell.RawPrintFor("Main"), "R");
  EXPECT_THAT(ReplyEnd(web), HasSubstr("\"client_left\": true"));
}

TEST_F(WebExchangeTest, JobServerThatTricklesEndsAsAStalledDownload) {
  // 2 bytes a second would take minutes; the server gives up after 30 s.
  LoopbackRoute trickle{"/job", 200, RawJob(std::string(1000, 'x'))};
  // The rate is in bytes a second, far below the low rate the fixture's shortened stall time
  // accepts. Curl gives up with "Operation too slow", and the job is cancelled without printing.
  trickle.rate = 2;
  LoopbackServer web("http", {trickle});
  form.ProcessPrintJob(web.Url("/job"));
  ASSERT_EQ(BoxTexts().size(), 1u);
  EXPECT_THAT(BoxTexts()[0], HasSubstr("The URL '" + web.Url("/job") +
                                       "' is not valid. The print job process was cancelled.\r\nError "
                                       "Description: Timeout was reached: Operation too slow."));
  EXPECT_TRUE(fake.shell.commands.empty());
}

TEST_F(WebExchangeTest, JobThatComesSlowlyButSteadilyIsNotCut) {
  // Some 16 KiB a second, for longer than the stall time.
  const std::string data(80 * 1024, 'y');
  LoopbackRoute steady{"/job", 200, RawJob(data)};
  steady.rate = 16 * 1024;
  LoopbackServer web("http", {steady});
  form.ProcessPrintJob(web.Url("/job"));
  EXPECT_THAT(BoxTexts(), IsEmpty());
  // Comparing with == inside EXPECT_TRUE keeps a failure from printing both 80 KiB strings.
  EXPECT_TRUE(fake.shell.RawPrintFor("Main") == data);
}

}  // namespace
}  // namespace zelt
