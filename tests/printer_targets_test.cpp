// The printer-target switch at the end of a downloaded job.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "mainform/mainform.h"
#include "platform/posix_socket.h"
#include "tests/support/doubles.h"
#include "tests/support/job_builder.h"
#include "tests/support/loopback_listener.h"

namespace zelt {
namespace {

using ::testing::Contains;
using testing::EventLog;
// Builds a downloaded job from its data section and its printer section.
constexpr auto Job = testing::JobContainer;
// The kind byte picks the target (0 the default printer, 1 a printer by name, 2 LPT, 3 serial, 4
// network, 5 the print dialog, as the tests below show), and the text is that target's detail.
std::string Kind(uint8_t kind, const std::string& text = "") { return testing::PrinterSection(kind, text); }

class PrinterTargetsTest : public ::testing::Test {
 protected:
  // Index 0 is Default_Queue, 1 is Office and 2 is Label Printer, which the index checks below
  // rely on.
  void SetUp() override { fake.printer.printers = {"Default_Queue", "Office", "Label Printer"}; }

  // The fake HTTP client answers the one request with status 200 and the built job.
  void Run(const std::string& data, const std::string& printerSection) {
    fake.http.replies = {{200, Job(data, printerSection), ""}};
    form.ProcessPrintJob("http://h/j");
  }
  // What happened after the download had finished.
  EventLog AfterDownload() {
    auto freed = std::find(fake.log.begin(), fake.log.end(), "http:free");
    return EventLog(freed + 1, fake.log.end());
  }
  testing::TempDir tmp;
  testing::ScopedEnv temp{"TEMP", tmp.path().c_str()};
  testing::TempDir config;
  // The form's settings are kept under this temporary directory rather than the user's.
  testing::ScopedEnv xdg{"XDG_CONFIG_HOME", config.path().c_str()};
  testing::FakePlatform fake;
  // Declared after fake so that the platform exists when the form is built.
  TfrmMain form{fake.platform};
};

TEST_F(PrinterTargetsTest, DefaultPrinterGetsTheRawSection) {
  // A selection left from before must be replaced, so kind 0 must set the index back to -1, the
  // default printer.
  fake.printer.index = 2;
  Run("RAW\x1b@DATA", Kind(0, "ignored"));
  EXPECT_EQ(fake.printer.index, -1);
  EXPECT_EQ(fake.shell.RawPrintFor("Default_Queue"), "RAW\x1b@DATA");
  // The raw data is spooled to a file in TEMP and handed to lpr as a raw job.
  EXPECT_EQ(fake.shell.commands[0].rfind("lpr -PDefault_Queue -o raw " + tmp.path() + "/", 0), 0u);
  EXPECT_TRUE(fake.gui.boxes.empty());
  EXPECT_EQ(AfterDownload().back(), "close");
}

TEST_F(PrinterTargetsTest, RawPrintThatLprRefusesIsShownThenTheJobEndsAsUsual) {
  // A wait status whose exit code is 1: lpr failed.
  fake.shell.statuses = {1 << 8};
  fake.shell.errorOutputs = {"lpr: Error - The printer or class does not exist.\n"};
  Run("R", Kind(0));
  EventLog after = AfterDownload();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[1].rfind("shell:lpr -PDefault_Queue -o raw ", 0), 0u) << after[1];
  // The spool file's name is different on each run, so the shell event is reduced to a fixed word
  // before the whole log is compared.
  after[1] = "shell";
  EXPECT_EQ(after, (EventLog{"select:-1", "shell", "box:Tavrilo Error", "close"}));
  // lpr's error output is shown without its trailing newline.
  EXPECT_EQ(fake.gui.boxes.at(0).text, "lpr: Error - The printer or class does not exist.");
  // The refusal ends the job normally; the exit code stays 0.
  EXPECT_EQ(fake.gui.exitCode, 0);
}

TEST_F(PrinterTargetsTest, InstalledPrinterByExactName) {
  Run("R", Kind(1, "Label Printer"));
  EXPECT_EQ(fake.printer.index, 2);
  // The space in the printer's name becomes an underscore in lpr's -P option.
  EXPECT_EQ(fake.shell.commands.at(0).rfind("lpr -PLabel_Printer -o raw ", 0), 0u);
}

TEST_F(PrinterTargetsTest, RefusedTargetsShowTheirMessageAndPrintNothing) {
  const struct {
    std::string printerSection;
    std::string message;
  } cases[] = {
      {Kind(1, "office"),
       "The specified printer name \"office\" does not exist or is not installed in this machine."},
      {Kind(1, "Office "),
       "The specified printer name \"Office \" does not exist or is not installed in this machine."},
      {Kind(1), "The specified printer name \"\" does not exist or is not installed in this machine."},
      {Kind(2, "LPT1"),
       "Direct printing to LPT port is not supported. Use CUPS to install the LPT printer and then specify the "
       "assigned printer name instead of the LPT port number."},
      {Kind(3),
       "Direct printing to Serial port (RS232) is not supported. Use CUPS to install the Serial (RS232) printer and "
       "then specify the assigned printer name instead of the Serial port info."},
      {Kind(4), "Invalid Network (IP/Ethernet) Printer info."},
      {Kind(4, "a|b"), "Invalid Network (IP/Ethernet) Printer info."},
      {Kind(4, "a|b|9100|"), "Invalid Network (IP/Ethernet) Printer info."},
      {Kind(4, std::string("a|b\0|9100", 9)), "Invalid Network (IP/Ethernet) Printer info."},
  };
  for (const auto& c : cases) {
    // The log and the message boxes are cleared so that each case is judged on its own events.
    fake.log.clear();
    fake.gui.boxes.clear();
    Run("R", c.printerSection);
    EXPECT_EQ(AfterDownload(), (EventLog{"box:Tavrilo Error", "close"})) << c.message;
    ASSERT_EQ(fake.gui.boxes.size(), 1u);
    EXPECT_EQ(fake.gui.boxes[0].text, c.message);
  }
  // None of the refused targets reaches lpr or opens a socket.
  EXPECT_TRUE(fake.shell.commands.empty());
  EXPECT_EQ(fake.sockets.created, 0);
}

// Nothing in the job catches it: the socket is released, then the dispatcher
// reports it, drops the rest of the command line and ends with status 1.
TEST_F(PrinterTargetsTest, PortThatIsNotAWholeNumberIsAnUncaughtFailure) {
  // The ports include letter O's in place of zeros, an empty string, a leading space, a decimal
  // and a number too large for an int.
  for (const std::string port : {"91OO", "", " 9100", "9100.0", "99999999999"}) {
    SCOPED_TRACE("port \"" + port + "\"");
    // Each port gets a fresh platform and form, because the failure ends the run with exit code 1.
    testing::FakePlatform fake;
    TfrmMain form{fake.platform};
    fake.http.replies = {{200, Job("R", Kind(4, "|10.0.0.7|" + port)), ""}, {200, Job("R", Kind(0)), ""}};
    // Two jobs are queued on the command line; only the first URL is requested, which shows that
    // the rest is dropped.
    fake.gui.params = {"tavrilo:http://h/first", "tavrilo:http://h/second"};
    form.FormShow();
    auto freed = std::find(fake.log.begin(), fake.log.end(), "http:free");
    ASSERT_NE(freed, fake.log.end());
    EXPECT_EQ(EventLog(freed + 1, fake.log.end()),
              (EventLog{"socket:create", "socket:close", "socket:free", "box:Tavrilo Error", "close"}));
    ASSERT_EQ(fake.gui.boxes.size(), 1u);
    EXPECT_EQ(fake.gui.boxes[0].text, "\"" + port + "\" is an invalid integer");
    EXPECT_EQ(fake.gui.exitCode, 1);
    EXPECT_EQ(fake.http.requests.size(), 1u);
    EXPECT_TRUE(fake.shell.commands.empty());
  }
}

TEST_F(PrinterTargetsTest, KindsWithoutTargetEndTheJobSilently) {
  // Kinds past the print dialog's 5 have no target; all three end with just the close.
  for (uint8_t kind : {6, 99, 255}) {
    fake.log.clear();
    Run("R", Kind(kind, "x"));
    EXPECT_EQ(AfterDownload(), EventLog{"close"});
  }
  EXPECT_TRUE(fake.shell.commands.empty());
  EXPECT_TRUE(fake.gui.boxes.empty());
}

TEST_F(PrinterTargetsTest, PrintDialogConfirmedPrintsOnTheChosenPrinter) {
  // The dialog's second printer is Office.
  fake.printDialog.choose = 1;
  Run("R", Kind(5));
  EXPECT_EQ(fake.shell.commands.at(0).rfind("lpr -POffice -o raw ", 0), 0u);
}

TEST_F(PrinterTargetsTest, PrintDialogCancelledEndsTheJobSilently) {
  fake.printDialog.confirm = false;
  Run("R", Kind(5));
  EXPECT_EQ(AfterDownload(), (EventLog{"dialog:cancel", "close"}));
  EXPECT_TRUE(fake.gui.boxes.empty());
}

TEST_F(PrinterTargetsTest, NetworkPrinterGetsTheWholeSectionUnchanged) {
  // The sections begin like raw data, a PDF file and a zip group, and must all be sent byte for
  // byte, not unpacked or converted.
  const std::string sections[] = {"RAW", "tavPF:a.pdf|%PDF", "tavPFG:PK\x03\x04zip"};
  for (const std::string& data : sections) {
    fake.sockets.sent.clear();
    fake.log.clear();
    Run(data, Kind(4, "|10.0.0.7|9100"));
    EXPECT_EQ(fake.sockets.sent, data);
    EXPECT_EQ(fake.sockets.address, "10.0.0.7");
    EXPECT_EQ(fake.sockets.port, 9100);
    // The connect waits at most 1500 ms.
    EXPECT_EQ(AfterDownload(), (EventLog{"socket:create", "socket:connect 1500", "socket:send", "socket:close",
                                         "socket:free", "close"}));
  }
  EXPECT_TRUE(fake.shell.commands.empty());
}

TEST_F(PrinterTargetsTest, NetworkPrinterNamePrecedesTheAddress) {
  Run("R", Kind(4, "printer.lan|10.0.0.7|9100"));
  // A non-empty name comes before the address; an empty name means the address is used.
  EXPECT_EQ(fake.sockets.address, "printer.lan");
}

TEST_F(PrinterTargetsTest, RefusedConnectionShowsTheCodeWhileTheSocketIsOpen) {
  // 111 is the refused-connection code, shown as a number with no text.
  fake.sockets.connectResult = 111;
  Run("R", Kind(4, "|127.0.0.1|9"));
  // The message is shown while the socket is still open, then the socket is closed and freed.
  EXPECT_EQ(AfterDownload(), (EventLog{"socket:create", "socket:connect 1500", "box:Tavrilo Error", "socket:close",
                                       "socket:free", "close"}));
  EXPECT_EQ(fake.gui.boxes.at(0).text, "Could not connect to \"127.0.0.1\". Connection Error: 111");
}

TEST_F(PrinterTargetsTest, SocketFailureShowsCodeAndMessage) {
  fake.sockets.sendFails = true;
  Run("R", Kind(4, "host|x|9100"));
  EXPECT_EQ(AfterDownload(), (EventLog{"socket:create", "socket:connect 1500", "socket:send", "box:Tavrilo Error",
                                       "socket:close", "socket:free", "close"}));
  // A failed send shows errno 32 with its system text.
  EXPECT_EQ(fake.gui.boxes.at(0).text, "Could not connect to \"host\".\r\nError: 32 - Broken pipe");
}

TEST_F(PrinterTargetsTest, UnresolvableHostShowsTheResolversCodeAndMessage) {
  fake.sockets.resolveFails = true;
  Run("R", Kind(4, "printer.invalid||9100"));
  EXPECT_EQ(AfterDownload(), (EventLog{"socket:create", "socket:connect 1500", "box:Tavrilo Error", "socket:close",
                                       "socket:free", "close"}));
  // The resolver's -2 appears with its own text.
  EXPECT_EQ(fake.gui.boxes.at(0).text,
            "Could not connect to \"printer.invalid\".\r\nError: -2 - Name or service not known");
}

// The whole road to a real printer on loopback: the section is sent from the
// file it was spooled to; a printer that goes away early, or that stops
// reading (after a stall time shortened here), is message 9.
TEST(NetworkPrinterOverTcpTest, SpooledSectionArrivesUnchangedOrTheFailureIsReported) {
  testing::TempDir tmp, config;
  testing::ScopedEnv temp("TEMP", tmp.path().c_str()), xdg("XDG_CONFIG_HOME", config.path().c_str());
  testing::FakePlatform fake;
  // A real TCP factory whose stall time is cut to 600 ms, so a printer that stops reading fails
  // quickly.
  PosixSocketFactory tcp(std::chrono::milliseconds(600));
  // Only the socket factory is real; the GUI, the shell, HTTP and the rest stay fakes.
  Platform platform{fake.gui,    fake.gui,         fake.gui, fake.shell,    fake.http,
                    fake.printer, fake.printDialog, tcp,      fake.pictures, fake.zip, fake.converterProfile};
  TfrmMain form{platform};
  // More than the socket buffers on both sides hold, so that the send has to
  // notice a printer that has gone.
  std::string data(64 * 1024 * 1024, '\0');
  // Bytes that change along the whole buffer, so a lost, repeated or misplaced chunk fails the
  // comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131 + i / 7919) & 0xFF);

  enum class Printer { kReadsAll, kClosesEarly, kNeverReads };
  const struct {
    Printer printer;
    const char* name;
    std::vector<std::string> boxes;  // any one of them
  } cases[] = {
      {Printer::kReadsAll, "printer reads all", {}},
      {Printer::kClosesEarly,
       "printer closes early",
       {"Could not connect to \"127.0.0.1\".\r\nError: 32 - Broken pipe",
        "Could not connect to \"127.0.0.1\".\r\nError: 104 - Connection reset by peer"}},
      {Printer::kNeverReads,
       "printer never reads",
       {"Could not connect to \"127.0.0.1\".\r\nError: 110 - Connection timed out"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.gui.boxes.clear();
    testing::LoopbackListener printer;
    if (c.printer == Printer::kNeverReads) {
      // A small receive buffer and a listener that never reads fill up quickly, so the send
      // stalls.
      printer.ShrinkReceiveBuffer();
      printer.AcceptAndStall();
    } else {
      // The closing printer reads only 16 bytes, then drops the connection while the send goes on.
      printer.AcceptAndRead(c.printer == Printer::kReadsAll ? SIZE_MAX : 16);
    }
    const std::string target = "|127.0.0.1|" + std::to_string(printer.port());
    fake.http.replies = {{200, Job(data, Kind(4, target)), "", 1024 * 1024}};
    form.ProcessPrintJob("http://h/j");
    const std::string received = printer.Received();
    if (c.printer == Printer::kReadsAll) {
      // The printer that reads everything must receive the whole 64 MiB section as it was sent.
      EXPECT_TRUE(received == data) << "the printer did not receive the section unchanged";
      EXPECT_TRUE(fake.gui.boxes.empty());
    } else {
      // The closing printer has seen just its first 16 bytes; the one that never reads has taken
      // in nothing.
      EXPECT_EQ(received, c.printer == Printer::kClosesEarly ? data.substr(0, 16) : "");
      ASSERT_EQ(fake.gui.boxes.size(), 1u);
      // Whether a closed peer shows as a broken pipe or a reset depends on timing, so either
      // message passes.
      EXPECT_THAT(c.boxes, Contains(fake.gui.boxes[0].text));
    }
    // The spooled file is removed whether the send succeeded or failed.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  }
}

}  // namespace
}  // namespace zelt
