// The reports to the web server and the client set-up, against the fake client
// and a real settings file in a private folder.
#include <gtest/gtest.h>

#include "mainform/printer_report.h"
#include "mainform/settings.h"
#include "mainform/mainform.h"
#include "tests/support/doubles.h"

namespace zelt {
namespace {

using testing::EventLog;
using testing::SentRequest;

// Each test gets a fresh settings folder through XDG_CONFIG_HOME and a fake platform. Members are
// built in declaration order, so the environment already points at the folder when the form is
// made.
class WebClientTest : public ::testing::Test {
 protected:
  void Store(const std::string& key, const std::string& value) { AccessSetting(key, value); }
  // back() on an empty list is undefined, so call this only where a box is expected.
  const std::string& LastBoxText() { return fake.gui.boxes.back().text; }

  testing::TempDir config;
  testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().c_str()};
  testing::FakePlatform fake;
  TfrmMain form{fake.platform};
};

TEST_F(WebClientTest, ReportUrlsGetTheirKeyJoinedWithAmpersandUnencoded) {
  // Names are joined with '|' and a '|' inside a name is not escaped, which gives "Default
  // Queue|B|C".
  fake.printer.printers = {"Default Queue", "B|C"};
  form.Ping("http://h/zeltping?id=1");
  form.SendInstalledVersion("https://h/v");
  form.SendInstalledPrinters("http://h/p?x=a b");
  ASSERT_EQ(fake.http.requests.size(), 3u);
  EXPECT_EQ(fake.http.requests[0].url, "http://h/zeltping?id=1&zeltVer=2.0.16.229");
  EXPECT_EQ(fake.http.requests[1].url, "https://h/v&zeltVer=2.0.16.229");
  // Base64 of "Default Queue|B|C"
  EXPECT_EQ(fake.http.requests[2].url, "http://h/p?x=a b&printers=RGVmYXVsdCBRdWV1ZXxCfEM=");
  EXPECT_TRUE(fake.gui.boxes.empty());
  // Each report closes the form once even on success: three reports give three closes.
  EXPECT_EQ(fake.gui.closeCount, 3);
}

// GetInstalledPrinters base64-encodes the '|'-joined names. No printers gives an empty string, and
// a byte such as 0xE9 is encoded raw.
TEST_F(WebClientTest, PrinterListText) {
  const struct {
    std::vector<std::string> printers;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{"A"}, "QQ=="},
      {{"A", "B"}, "QXxC"},         // "A|B"
      {{"\xE9t\xE9", "x"}, "6XTpfHg="},  // bytes as they are, no conversion
  };
  for (const auto& c : cases) {
    fake.printer.printers = c.printers;
    EXPECT_EQ(GetInstalledPrinters(fake.printer), c.text);
  }
}

// With no printers, the key is still sent with an empty value.
TEST_F(WebClientTest, NoPrinterSendsAnEmptyValue) {
  form.SendInstalledPrinters("http://h/p?a=1");
  EXPECT_EQ(fake.http.requests.at(0).url, "http://h/p?a=1&printers=");
}

// Reports do not check the status, so 404 and 500 count as success. The log fixes the order:
// create, get, close, free, then the form closes.
TEST_F(WebClientTest, AnyStatusIsSuccessAndTheClientIsReleasedBeforeTheClose) {
  for (int32_t status : {200, 404, 500}) {
    fake.log.clear();
    fake.http.replies = {{status, "ignored", ""}};
    form.Ping("http://h/zeltping?a");
    EXPECT_EQ(fake.log, (EventLog{"http:create", "http:get http://h/zeltping?a&zeltVer=2.0.16.229", "http:close",
                                  "http:free", "close"}));
  }
  EXPECT_TRUE(fake.gui.boxes.empty());
}

// The fake reply here has status 0 and an error text. The box comes only after the client is
// freed, and the form still closes.
TEST_F(WebClientTest, FailedExchangeShowsOneBoxAfterTheClientIsFreedThenCloses) {
  fake.http.replies = {{0, "", "Could not connect to server: Connection refused"}};
  form.SendInstalledVersion("http://h/v?a=1");
  EXPECT_EQ(fake.log, (EventLog{"http:create", "http:get http://h/v?a=1&zeltVer=2.0.16.229", "http:close",
                                "http:free", "box:Tavrilo Error", "close"}));
  // The text joins the URL as given, without the appended key, to the client's error using CRLF.
  EXPECT_EQ(LastBoxText(),
            "Connection to URL 'http://h/v?a=1' failed.\r\nError Description: Could not connect to server: "
            "Connection refused");
  EXPECT_EQ(fake.gui.boxes.back().type, MsgDlgType::mtError);
}

TEST_F(WebClientTest, EveryCertificateIsAccepted) {
  form.Ping("https://h/zeltping");
  EXPECT_TRUE(fake.http.requests.at(0).certificateAccepted);
}

// ProxyHost alone decides whether a proxy is used. With it unset, port, user and password are not
// read, so the bad port raises no box.
TEST_F(WebClientTest, NoProxyHostMeansDirectAndNothingElseIsRead) {
  Store("ProxyPort", "abc");  // would fail if it were read
  Store("ProxyUser", "u");
  Store("ProxyPass", "p");
  form.Ping("http://h/zeltping");
  ASSERT_EQ(fake.http.requests.size(), 1u);
  const SentRequest& r = fake.http.requests[0];
  EXPECT_FALSE(r.useProxy);
  EXPECT_EQ(r.proxyHost, "");
  EXPECT_EQ(r.proxyUser, "");
  EXPECT_TRUE(fake.gui.boxes.empty());
}

// A missing port, or one outside 1..65535, falls back to 3128. A leading '+' is accepted, so "+81"
// gives 81.
TEST_F(WebClientTest, StoredProxyPortCases) {
  const struct {
    const char* stored;
    int32_t used;
  } cases[] = {{"", 3128}, {"0", 3128}, {"-5", 3128}, {"65536", 3128}, {"70000", 3128},
               {"1", 1},   {"8080", 8080}, {"65535", 65535}, {"+81", 81}};
  Store("ProxyHost", "proxy.lan");
  for (const auto& c : cases) {
    // An empty case writes "delete" rather than an empty string and still expects the 3128
    // fallback.
    Store("ProxyPort", *c.stored ? c.stored : "delete");
    fake.http.requests.clear();
    form.Ping("http://h/zeltping");
    ASSERT_EQ(fake.http.requests.size(), 1u);
    EXPECT_TRUE(fake.http.requests[0].useProxy);
    EXPECT_EQ(fake.http.requests[0].proxyHost, "proxy.lan");
    EXPECT_EQ(fake.http.requests[0].proxyPort, c.used) << c.stored;
  }
}

// A host of blanks is not trimmed and still turns the proxy on. User and password pass through
// unchanged, '&' included.
TEST_F(WebClientTest, ProxyCredentialsAndABlankHostAreUsedAsStored) {
  Store("ProxyHost", "  ");
  Store("ProxyUser", "alice");
  Store("ProxyPass", "s3cr&t");
  form.Ping("http://h/zeltping");
  const SentRequest& r = fake.http.requests.at(0);
  EXPECT_TRUE(r.useProxy);
  EXPECT_EQ(r.proxyHost, "  ");
  EXPECT_EQ(r.proxyUser, "alice");
  EXPECT_EQ(r.proxyPass, "s3cr&t");
}

// A non-numeric port fails before any request. The client is still created, closed and freed, and
// then the box and the close follow.
TEST_F(WebClientTest, PortThatIsNoNumberSendsNothingAndSaysWhy) {
  Store("ProxyHost", "proxy.lan");
  Store("ProxyPort", "abc");
  form.SendInstalledPrinters("http://h/p?a=1");
  EXPECT_TRUE(fake.http.requests.empty());
  EXPECT_EQ(LastBoxText(), "Connection to URL 'http://h/p?a=1' failed.\r\nError Description: \"abc\" is an invalid integer");
  EXPECT_EQ(fake.log, (EventLog{"http:create", "http:close", "http:free", "box:Tavrilo Error", "close"}));
}

TEST_F(WebClientTest, UnreadableSettingsFileIsReportedLikeAFailedExchange) {
  // Storing any value first makes the settings folder exist, so the broken file can be written
  // next to it.
  AccessSetting("ProxyHost", "");  // creates the folder
  testing::WriteFile(SettingsFilePath(), "<wrong/>");
  form.Ping("http://h/zeltping");
  EXPECT_TRUE(fake.http.requests.empty());
  // A settings parse error gets the same "Connection to URL" wording as a failed exchange, and
  // nothing is sent.
  EXPECT_EQ(LastBoxText(), "Connection to URL 'http://h/zeltping' failed.\r\nError Description: XML file has wrong root element name");
}

}  // namespace
}  // namespace zelt
