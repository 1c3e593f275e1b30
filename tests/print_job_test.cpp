// Downloading a print job and cutting its container.
#include <gtest/gtest.h>

#include "mainform/settings.h"
#include "mainform/job_container.h"
#include "mainform/mainform.h"
#include "tests/support/doubles.h"
#include "tests/support/job_builder.h"

namespace zelt {
namespace {

using testing::EventLog;
using testing::Int32LE;

const char kNotValid[] = "The PrintJob content is not valid. The print job process was cancelled.";

TEST(BytesToInt32, LittleEndianTwosComplementOfExactlyFourBytes) {
  EXPECT_EQ(BytesToInt32("\xFF\xFF\xFF\xFF"), -1);
  EXPECT_EQ(BytesToInt32(std::string("\x01\x02\x00\x00", 4)), 513);
  EXPECT_EQ(BytesToInt32(std::string("\x00\x00\x00\x80", 4)), INT32_MIN);
  EXPECT_EQ(BytesToInt32("abc"), 0);
  EXPECT_EQ(BytesToInt32("abcde"), 0);
}

TEST(SectionForms, MarkersAreExactAndNeedMoreThanThemselves) {
  EXPECT_FALSE(IsSingleFileSection("tavPF:"));
  EXPECT_TRUE(IsSingleFileSection("tavPF:|"));
  EXPECT_FALSE(IsSingleFileSection("TAVPF:a|b"));
  EXPECT_FALSE(IsFileGroupSection("tavPFG:"));
  EXPECT_TRUE(IsFileGroupSection("tavPFG:P"));
  EXPECT_FALSE(IsSingleFileSection("tavPFG:P"));
  EXPECT_FALSE(IsFileGroupSection("tavpfg:P"));
  EXPECT_FALSE(IsSingleFileSection(""));
}

TEST(CutJobContainer, Cases) {
  const struct {
    const char* name;
    std::string body;
    bool wellFormed;
    std::string data;
    std::string printer;
  } cases[] = {
      {"19 bytes", testing::ContainerWithHeader(5, 7, "ABCDE\x01P"), true, "ABCDE", "\x01P"},
      {"printer section cut at the body's end", testing::ContainerWithHeader(4, 100, "DATA\x04xyz"), true, "DATA", "\x04xyz"},
      {"bytes after the printer section ignored", testing::ContainerWithHeader(4, 6, std::string("DATA\x00Q", 6) + "ignored-rest"), true, "DATA",
       std::string("\x00Q", 2)},
      {"empty data section", testing::ContainerWithHeader(0, 1, std::string(1, '\0')), true, "", std::string(1, '\0')},
      {"exactly the header", testing::ContainerWithHeader(0, 1, ""), false, "", ""},
      {"negative data length", testing::ContainerWithHeader(-1, 5, "abcdef"), false, "", ""},
      {"printer end not past the data", testing::ContainerWithHeader(3, 3, "abcdef"), false, "", ""},
      {"printer section starts at the end", testing::ContainerWithHeader(3, 9, "abc"), false, "", ""},
      {"data length past the body", testing::ContainerWithHeader(0x7FFFFFF0, 0x7FFFFFFF, "abc"), false, "", ""},
  };
  for (const auto& c : cases) {
    const auto sections = CutJobContainer(c.body);
    ASSERT_EQ(sections.has_value(), c.wellFormed) << c.name;
    if (!sections) continue;
    EXPECT_EQ(sections->data, c.data) << c.name;
    EXPECT_EQ(sections->printer, c.printer) << c.name;
  }
}

class ProcessPrintJobTest : public ::testing::Test {
 protected:
  testing::TempDir config;
  testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().c_str()};
  testing::FakePlatform fake;
  TfrmMain form{fake.platform};
};

TEST_F(ProcessPrintJobTest, RequestsTheUrlWithCompressionAndAcceptsTheCertificate) {
  fake.http.replies = {{200, testing::ContainerWithHeader(1, 2, "R\x06"), ""}};
  form.ProcessPrintJob("https://h/job%20one");
  ASSERT_EQ(fake.http.requests.size(), 1u);
  EXPECT_EQ(fake.http.requests[0].url, "https://h/job%20one");
  EXPECT_TRUE(fake.http.requests[0].useCompression);
  EXPECT_TRUE(fake.http.requests[0].certificateAccepted);
  EXPECT_TRUE(fake.gui.boxes.empty());
}

TEST_F(ProcessPrintJobTest, StatusOtherThan200) {
  fake.http.replies = {{404, "nope", ""}};
  form.ProcessPrintJob("http://h/a%20b");
  EXPECT_EQ(fake.log, (EventLog{"http:create", "http:get http://h/a%20b", "box:Tavrilo Error", "close", "http:close",
                                "http:free"}));
  EXPECT_EQ(fake.gui.boxes[0].text,
            "The URL 'http://h/a%20b' is not valid (Status Code: 404). The print job process was cancelled.");
}

TEST_F(ProcessPrintJobTest, ShortBody) {
  fake.http.replies = {{200, "tvj\x02" "1234567", ""}};
  form.ProcessPrintJob("http://h/j");
  EXPECT_EQ(fake.log, (EventLog{"http:create", "http:get http://h/j", "box:Tavrilo Error", "close", "http:close",
                                "http:free"}));
  EXPECT_EQ(fake.gui.boxes[0].text, kNotValid);
}

TEST_F(ProcessPrintJobTest, FailedExchangeReleasesTheClientBeforeTheMessage) {
  fake.http.replies = {{0, "", "Unsupported protocol"}};
  form.ProcessPrintJob("ftp://h/j");
  EXPECT_EQ(fake.log, (EventLog{"http:create", "http:get ftp://h/j", "http:close", "http:free", "box:Tavrilo Error",
                                "close"}));
  EXPECT_EQ(fake.gui.boxes[0].text,
            "The URL 'ftp://h/j' is not valid. The print job process was cancelled.\r\nError Description: "
            "Unsupported protocol");
}

TEST_F(ProcessPrintJobTest, ProxyPortThatIsNoNumberIsAFailedDownload) {
  AccessSetting("ProxyHost", "proxy.lan");
  AccessSetting("ProxyPort", "80x");
  form.ProcessPrintJob("http://h/j");
  EXPECT_TRUE(fake.http.requests.empty());
  EXPECT_EQ(fake.gui.boxes.at(0).text,
            "The URL 'http://h/j' is not valid. The print job process was cancelled.\r\nError Description: \"80x\" is "
            "an invalid integer");
}

TEST_F(ProcessPrintJobTest, ReplyGrowingPastTheLimitIsRefusedAsNotValid) {
  form.SetJobSizeLimit(16);
  fake.http.replies = {{200, testing::JobContainer("RAWDATA", "\x06"), ""}};
  form.ProcessPrintJob("http://h/j");
  EXPECT_EQ(fake.log, (EventLog{"http:create", "http:get http://h/j", "http:close", "http:free", "box:Tavrilo Error",
                                "close"}));
  EXPECT_EQ(fake.gui.boxes.at(0).text, kNotValid);
}

TEST_F(ProcessPrintJobTest, WrongSignatureOrMalformedContainerIsRefusedWithoutPrinting) {
  const std::string bodies[] = {
      std::string("tvj\x03", 4) + Int32LE(1) + Int32LE(2) + "R\x00",
      std::string("txx\x02", 4) + Int32LE(1) + Int32LE(2) + "R\x00",
      testing::ContainerWithHeader(0, 1, ""),
      testing::ContainerWithHeader(-4, 1, "abcdef"),
      testing::ContainerWithHeader(5, 2, "abcdefg"),
  };
  for (const std::string& body : bodies) {
    fake.log.clear();
    fake.gui.boxes.clear();
    fake.http.replies = {{200, body, ""}};
    form.ProcessPrintJob("http://h/j");
    EXPECT_EQ(fake.log, (EventLog{"http:create", "http:get http://h/j", "http:close", "http:free", "box:Tavrilo Error",
                                  "close"}));
    ASSERT_EQ(fake.gui.boxes.size(), 1u);
    EXPECT_EQ(fake.gui.boxes[0].text, kNotValid);
  }
}

}  // namespace
}  // namespace zelt
