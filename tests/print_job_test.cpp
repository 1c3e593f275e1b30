// Downloading a print job and cutting its container.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "mainform/settings.h"
#include "mainform/job_container.h"
#include "mainform/mainform.h"
#include "tests/support/doubles.h"
#include "tests/support/job_builder.h"

namespace zelt {
namespace {

using testing::EventLog;
using testing::FakeReply;
using testing::Int32LE;

// The one text shown for every malformed, oversized or wrongly signed job.
const char kNotValid[] = "The PrintJob content is not valid. The print job process was cancelled.";

// A printer section of exactly the bound, kind byte included; its kind (7)
// has no target.
const std::string kBoundSection = testing::PrinterSection(7, std::string(64 * 1024 - 1, 'n'));

// The bytes are read low byte first: 01 02 00 00 gives 1 + 2 * 256 = 513, and a top byte of 0x80
// gives INT32_MIN. Any length other than four gives 0.
TEST(BytesToInt32, LittleEndianTwosComplementOfExactlyFourBytes) {
  EXPECT_EQ(BytesToInt32("\xFF\xFF\xFF\xFF"), -1);
  EXPECT_EQ(BytesToInt32(std::string("\x01\x02\x00\x00", 4)), 513);
  EXPECT_EQ(BytesToInt32(std::string("\x00\x00\x00\x80", 4)), INT32_MIN);
  EXPECT_EQ(BytesToInt32("abc"), 0);
  EXPECT_EQ(BytesToInt32("abcde"), 0);
}

// Markers are case-sensitive, and each needs at least one byte after the colon. "tavPFG:" does not
// count as the single-file marker, since its sixth character is G, not a colon.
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

// The header is the signature "tvj\x02", then the data length, then the end of the printer
// section, both counted from the first byte after the header. In "19 bytes", data is bytes 0 to 5
// and the printer section is bytes 5 to 7: 12 + 7 = 19. A section end past the body is cut at the
// body's end, and bytes after it are ignored. The data length must be at least 0 and lie inside
// the body, and the section end must exceed it.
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
      {"printer section of 64 KiB", testing::JobContainer("D", kBoundSection) + "after", true, "D", kBoundSection},
      {"printer section of 64 KiB + 1", testing::JobContainer("D", kBoundSection + "x"), false, "", ""},
      {"printer section declared longer but cut at 64 KiB by the body's end",
       testing::ContainerWithHeader(1, 0x7FFFFFFF, "D" + kBoundSection), true, "D", kBoundSection},
      {"printer section declared longer and cut at 64 KiB + 1 by the body's end",
       testing::ContainerWithHeader(1, 0x7FFFFFFF, "D" + kBoundSection + "x"), false, "", ""},
  };
  for (const auto& c : cases) {
    // An empty optional means the container is refused; there are no partial sections.
    const auto sections = CutJobContainer(c.body);
    ASSERT_EQ(sections.has_value(), c.wellFormed) << c.name;
    if (!sections) continue;
    EXPECT_EQ(sections->data, c.data) << c.name;
    EXPECT_EQ(sections->printer, c.printer) << c.name;
  }
}

// Pointing XDG_CONFIG_HOME at a temporary folder keeps settings out of the user's own config. The
// form runs on the fake platform, whose log records the order of HTTP, box and close events.
class ProcessPrintJobTest : public ::testing::Test {
 protected:
  testing::TempDir config;
  testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().c_str()};
  testing::FakePlatform fake;
  TfrmMain form{fake.platform};
};

// The URL goes through unchanged, percent escapes included. Printer kind 6 has no target, so a
// well-formed job ends with no box.
TEST_F(ProcessPrintJobTest, RequestsTheUrlWithCompressionAndAcceptsTheCertificate) {
  fake.http.replies = {{200, testing::ContainerWithHeader(1, 2, "R\x06"), ""}};
  form.ProcessPrintJob("https://h/job%20one");
  ASSERT_EQ(fake.http.requests.size(), 1u);
  EXPECT_EQ(fake.http.requests[0].url, "https://h/job%20one");
  EXPECT_TRUE(fake.http.requests[0].useCompression);
  EXPECT_TRUE(fake.http.requests[0].certificateAccepted);
  EXPECT_TRUE(fake.gui.boxes.empty());
}

// For a bad status, the box appears while the HTTP client is still open, before close and free. A
// failed exchange reverses this order.
TEST_F(ProcessPrintJobTest, StatusOtherThan200) {
  fake.http.replies = {{404, "nope", ""}};
  form.ProcessPrintJob("http://h/a%20b");
  EXPECT_EQ(fake.log, (EventLog{"http:create", "http:get http://h/a%20b", "box:Tavrilo Error", "close", "http:close",
                                "http:free"}));
  EXPECT_EQ(fake.gui.boxes[0].text,
            "The URL 'http://h/a%20b' is not valid (Status Code: 404). The print job process was cancelled.");
}

// Eleven bytes is one short of the 12-byte header. This check, like the status check, shows its
// box before the client is released.
TEST_F(ProcessPrintJobTest, ShortBody) {
  fake.http.replies = {{200, "tvj\x02" "1234567", ""}};
  form.ProcessPrintJob("http://h/j");
  EXPECT_EQ(fake.log, (EventLog{"http:create", "http:get http://h/j", "box:Tavrilo Error", "close", "http:close",
                                "http:free"}));
  EXPECT_EQ(fake.gui.boxes[0].text, kNotValid);
}

// A status of 0 with error text is a failed exchange. The client is freed first, then the message
// adds "Error Description:" and the client's own text after a line break.
TEST_F(ProcessPrintJobTest, FailedExchangeReleasesTheClientBeforeTheMessage) {
  fake.http.replies = {{0, "", "Unsupported protocol"}};
  form.ProcessPrintJob("ftp://h/j");
  EXPECT_EQ(fake.log, (EventLog{"http:create", "http:get ftp://h/j", "http:close", "http:free", "box:Tavrilo Error",
                                "close"}));
  EXPECT_EQ(fake.gui.boxes[0].text,
            "The URL 'ftp://h/j' is not valid. The print job process was cancelled.\r\nError Description: "
            "Unsupported protocol");
}

// A proxy port that does not convert means no request is sent at all. The conversion error text is
// reported like a failed exchange.
TEST_F(ProcessPrintJobTest, ProxyPortThatIsNoNumberIsAFailedDownload) {
  AccessSetting("ProxyHost", "proxy.lan");
  AccessSetting("ProxyPort", "80x");
  form.ProcessPrintJob("http://h/j");
  EXPECT_TRUE(fake.http.requests.empty());
  EXPECT_EQ(fake.gui.boxes.at(0).text,
            "The URL 'http://h/j' is not valid. The print job process was cancelled.\r\nError Description: \"80x\" is "
            "an invalid integer");
}

// With 12 header bytes, 7 data bytes and at least one printer byte, the reply outgrows the 16-byte
// limit. It is refused as not valid after the client is released.
TEST_F(ProcessPrintJobTest, ReplyGrowingPastTheLimitIsRefusedAsNotValid) {
  form.SetJobSizeLimit(16);
  fake.http.replies = {{200, testing::JobContainer("RAWDATA", "\x06"), ""}};
  form.ProcessPrintJob("http://h/j");
  EXPECT_EQ(fake.log, (EventLog{"http:create", "http:get http://h/j", "http:close", "http:free", "box:Tavrilo Error",
                                "close"}));
  EXPECT_EQ(fake.gui.boxes.at(0).text, kNotValid);
}

// Cases: wrong version byte, wrong signature letters, nothing after the header, a negative data
// length, and a section end of 2 that is not past a data length of 5.
TEST_F(ProcessPrintJobTest, WrongSignatureOrMalformedContainerIsRefusedWithoutPrinting) {
  const std::string bodies[] = {
      std::string("tvj\x03", 4) + Int32LE(1) + Int32LE(2) + "R\x00",
      std::string("txx\x02", 4) + Int32LE(1) + Int32LE(2) + "R\x00",
      testing::ContainerWithHeader(0, 1, ""),
      testing::ContainerWithHeader(-4, 1, "abcdef"),
      testing::ContainerWithHeader(5, 2, "abcdefg"),
  };
  for (const std::string& body : bodies) {
    // The fixture is shared across iterations, so the log and boxes are cleared to check each body
    // alone.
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

// A printer section is refused as lengths that do not fit are, by the bytes
// it brings: what lies past the body's end or past the section does not count.
TEST_F(ProcessPrintJobTest, PrinterSectionLongerThan64KiBIsRefusedAsNotValid) {
  // The 64 KiB bound counts only the printer-section bytes actually received. Bytes past the
  // declared end are ignored, and a declared end past the body does not count.
  const struct {
    const char* name;
    std::string body;
    bool refused;
  } cases[] = {
      {"64 KiB", testing::JobContainer("RAW", kBoundSection) + std::string(100000, 'z'), false},
      {"64 KiB + 1", testing::JobContainer("RAW", kBoundSection + "n"), true},
      {"64 KiB + 1 with more to come", testing::JobContainer("RAW", kBoundSection + std::string(1 << 20, 'n')), true},
      {"declared longer, 64 KiB in the body", testing::ContainerWithHeader(3, 0x7FFFFFFF, "RAW" + kBoundSection),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.log.clear();
    fake.gui.boxes.clear();
    // The fourth field splits the body into 4096-byte pieces, so the bound is crossed partway
    // through the download.
    fake.http.replies = {{200, c.body, "", 4096}};
    form.ProcessPrintJob("http://h/j");
    if (!c.refused) {
      EXPECT_TRUE(fake.gui.boxes.empty());
      continue;
    }
    EXPECT_EQ(fake.log, (EventLog{"http:create", "http:get http://h/j", "http:close", "http:free",
                                  "box:Tavrilo Error", "close"}));
    ASSERT_EQ(fake.gui.boxes.size(), 1u);
    EXPECT_EQ(fake.gui.boxes[0].text, kNotValid);
  }
}

// The data section goes to an unnamed file in the temporary folder while the
// job downloads; only a printing routine gives it a name there.
class SpooledJobTest : public ProcessPrintJobTest {
 protected:
  // One known printer gives the raw print a target.
  void SetUp() override { fake.printer.printers = {"Office"}; }

  void Run(const FakeReply& reply) {
    fake.http.replies = {reply};
    form.ProcessPrintJob("http://h/j");
  }
  std::vector<std::string> FilesIn(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    return names;
  }

  // Printer data that shows any loss, repetition or reordering.
  const std::string data = [] {
    std::string bytes(2 * 1024 * 1024 + 3, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
    return bytes;
  }();
  testing::TempDir tmp;
  // Spool files are made under this folder, so FilesIn can check what a job leaves behind.
  testing::ScopedEnv temp{"TEMP", tmp.path().c_str()};
};

TEST_F(SpooledJobTest, RawDataArrivingInPiecesIsSavedExactly) {
  // Printer kind 0 is the raw print. The one file left in the folder is the one the shell was
  // given to print.
  Run({200, testing::JobContainer(data, testing::PrinterSection(0)), "", 64 * 1024});
  EXPECT_TRUE(fake.shell.RawPrintFor("Office") == data) << "the saved bytes differ";
  EXPECT_EQ(FilesIn(tmp.path()).size(), 1u);
  EXPECT_TRUE(fake.gui.boxes.empty());
}

TEST_F(SpooledJobTest, JobThatPrintsNothingHereLeavesNothingInTheFolder) {
  const std::string job = testing::JobContainer(data, testing::PrinterSection(0));
  const struct {
    const char* name;
    FakeReply reply;
    // Only "reply growing past the limit" sets its own limit: one byte below the job's size.
    size_t limit = kMaxJobSize;
  } cases[] = {
      {"status other than 200", {404, job, "", 4096}},
      {"short body", {200, job.substr(0, 11), ""}},
      {"wrong signature", {200, "tvj\x03" + job.substr(4), "", 4096}},
      {"body ending inside the data section", {200, job.substr(0, job.size() - 2), "", 4096}},
      {"reply growing past the limit", {200, job, "", 64 * 1024}, job.size() - 1},
      {"no target", {200, testing::JobContainer(data, testing::PrinterSection(6)), "", 4096}},
      {"parallel port", {200, testing::JobContainer(data, testing::PrinterSection(2)), "", 4096}},
      {"network printer", {200, testing::JobContainer(data, testing::PrinterSection(4, "|10.0.0.7|9100")), "", 4096}},
  };
  // Every case must leave the folder empty, whether it failed or reached a target that needs no
  // named file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The network case comes last, so after the loop sent holds only its bytes.
    fake.sockets.sent.clear();
    // The limit is set on every pass so the lowered one cannot reach later cases.
    form.SetJobSizeLimit(c.limit);
    Run(c.reply);
    EXPECT_EQ(FilesIn(tmp.path()), std::vector<std::string>{});
  }
  // No case runs a print command; the network printer gets the section from the spool file.
  EXPECT_TRUE(fake.shell.commands.empty());
  EXPECT_TRUE(fake.sockets.sent == data) << "the network printer did not get the section unchanged";
  EXPECT_TRUE(fake.sockets.sentFromFile);
}

TEST_F(SpooledJobTest, SingleFilesAndGroupsTakeTheirBytesFromTheSpool) {
  // A longer earlier file of the same name must be fully replaced, not merely overwritten at the
  // front.
  testing::WriteFile(tmp / "Report.pdf", data + "an earlier, longer file of the same name");
  // The name runs up to the "|", and the file's bytes are everything after it.
  Run({200, testing::JobContainer("tavPF:Report.pdf|" + data, testing::PrinterSection(0)), "", 64 * 1024});
  EXPECT_TRUE(testing::ReadFile(tmp / "Report.pdf") == data) << "the saved file differs";
  EXPECT_EQ(fake.shell.commands, std::vector<std::string>{"lpr -POffice " + (tmp / "Report.pdf")});

  std::string archive;
  // Reads the archive while the extract call runs, since only then does its path hold the group's
  // bytes.
  fake.zip.extract = [&](const std::string& path, int) { archive = testing::ReadFile(path); };
  Run({200, testing::JobContainer("tavPFG:" + data, testing::PrinterSection(0)), "", 64 * 1024});
  EXPECT_TRUE(archive == data) << "the saved archive differs";
  EXPECT_TRUE(fake.gui.boxes.empty());
}

// Where the temporary folder cannot hold the spool, the job is kept in memory
// and goes on as before: a network printer still gets it, and the raw print's
// save fails there with its own words.
TEST_F(SpooledJobTest, FolderThatCannotHoldTheSpoolKeepsTheJobInMemory) {
  // TEMP now points at a folder that does not exist, so no spool can be created there.
  testing::ScopedEnv missing("TEMP", (tmp / "missing").c_str());
  Run({200, testing::JobContainer(data, testing::PrinterSection(4, "|10.0.0.7|9100")), "", 4096});
  EXPECT_TRUE(fake.sockets.sent == data) << "the network printer did not get the section unchanged";
  // Without a spool, the section is sent from memory.
  EXPECT_FALSE(fake.sockets.sentFromFile);
  EXPECT_TRUE(fake.gui.boxes.empty());

  // A "tavrilo:" URL among the parameters makes FormShow run the job itself. The raw print's
  // failed save gives one box naming a 36-character file of hex digits and dashes, exit code 1,
  // and no print command.
  fake.gui.params = {"tavrilo:http://h/j"};
  fake.http.replies = {{200, testing::JobContainer(data, testing::PrinterSection(0)), "", 4096}};
  form.FormShow();
  ASSERT_EQ(fake.gui.boxes.size(), 1u);
  EXPECT_TRUE(std::regex_match(fake.gui.boxes[0].text,
                               std::regex("Unable to write file \"" + tmp.path() +
                                          "/missing/[0-9A-F-]{36}\": No such file or directory")))
      << fake.gui.boxes[0].text;
  EXPECT_EQ(fake.gui.exitCode, 1);
  EXPECT_TRUE(fake.shell.commands.empty());
}

}  // namespace
}  // namespace zelt
