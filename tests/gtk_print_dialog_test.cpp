// GTK's print dialog on a private X server, worked with real key presses,
// offering the queues of a private cupsd.
#include "platform/gtk_print_dialog.h"

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/cups_printer.h"
#include "platform/pixbuf_picture_loader.h"
#include "tests/support/cups_jobs.h"
#include "tests/support/doubles.h"
#include "tests/support/isolated_cupsd.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/pdf_tools.h"
#include "tests/support/picture_files.h"
#include "tests/support/private_gtk_display.h"

namespace zelt::testing {
namespace {

using Names = std::vector<std::string>;

std::string RunCommand(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

// Works the dialog from outside as a user would: waits until it shows and has
// had a moment to fill its printer list, then presses each batch of keys in
// turn. A dialog still open at the end is cancelled, so a failure cannot hang.
class DialogUser {
 public:
  DialogUser(const std::string& display, std::vector<std::string> keyBatches)
      : xdotool_("DISPLAY=" + display + " timeout 20 xdotool "),
        thread_([this, batches = std::move(keyBatches)] { Work(batches); }) {}
  ~DialogUser() { thread_.join(); }
  bool SawDialog() const { return !window_.empty(); }

 private:
  bool DialogOpen() { return !RunCommand(xdotool_ + "search --onlyvisible --name '^Print$'").empty(); }
  void Press(const std::string& keys) { RunCommand(xdotool_ + "windowfocus --sync " + window_ + " key --delay 60 " + keys); }

  void Work(const std::vector<std::string>& batches) {
    const std::string found = RunCommand(xdotool_ + "search --sync --onlyvisible --name '^Print$'");
    window_ = found.substr(0, found.find('\n'));
    if (window_.empty()) return;
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (const auto& keys : batches) {
      if (!DialogOpen()) return;
      Press(keys);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (int i = 0; i < 50 && DialogOpen(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (DialogOpen()) Press("Escape");
  }

  std::string xdotool_;
  std::string window_;
  std::thread thread_;
};

class GtkPrintDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!IsolatedCupsd::UnavailableReason().empty() || !PrivateDisplay::UnavailableReason().empty() ||
        RunCommand("command -v xdotool").empty())
      return;
    display_ = std::make_unique<PrivateGtkDisplay>();
  }
  static void TearDownTestSuite() {
    if (display_ && !display_->KeptByGtk()) display_.reset();
  }

  void SetUp() override {
    for (const auto& reason : {IsolatedCupsd::UnavailableReason(), PrivateDisplay::UnavailableReason()})
      if (!reason.empty()) GTEST_SKIP() << reason;
    if (RunCommand("command -v xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_NE(display_, nullptr);
    ASSERT_NE(gdk_display_get_default(), nullptr) << "GTK could not open " << display_->Name();
    ASSERT_STREQ(gdk_display_get_name(gdk_display_get_default()), display_->Name().c_str());
  }

  // Shows the dialog for `printer` while a user presses the keys.
  static bool ExecuteWithKeys(CupsPrinter& printer, std::vector<std::string> keyBatches) {
    DialogUser user(display_->Name(), std::move(keyBatches));
    const bool confirmed = GtkPrintDialog().Execute(printer);
    EXPECT_TRUE(user.SawDialog());
    return confirmed;
  }

  static std::unique_ptr<PrivateGtkDisplay> display_;
  TempDir home_;
  ScopedEnv homeEnv_{"HOME", home_.path().c_str()};
};

std::unique_ptr<PrivateGtkDisplay> GtkPrintDialogTest::display_;

// The dialog lists the queues by name; the first key Tab moves into that list,
// two more reach the number of copies.
TEST_F(GtkPrintDialogTest, ConfirmedTheChosenQueueIsSelectedAndTheDialogsSettingsAreKept) {
  IsolatedCupsd cupsd({{"alpha"}, {"beta"}, {"zeta"}}, "beta");
  ScopedCupsServer server(cupsd.Server());
  CupsPrinter printer;

  // The first row is a CUPS queue: no pseudo-printer such as "Print to File" stands before it.
  EXPECT_TRUE(ExecuteWithKeys(printer, {"Tab Home Tab Tab ctrl+a 3", "Return"}));
  EXPECT_EQ(printer.Printers(), (Names{"beta", "alpha", "zeta"}));
  EXPECT_EQ(printer.PrinterIndex(), 1);
  EXPECT_EQ(printer.PrinterName(), "alpha");
  ASSERT_NE(printer.DialogSettings(), nullptr);
  EXPECT_EQ(gtk_print_settings_get_n_copies(printer.DialogSettings()), 3);
  EXPECT_NE(printer.DialogPageSetup(), nullptr);

  // A second dialog in the run opens on the selected queue with the kept settings.
  EXPECT_TRUE(ExecuteWithKeys(printer, {"Return"}));
  EXPECT_EQ(printer.PrinterName(), "alpha");
  EXPECT_EQ(gtk_print_settings_get_n_copies(printer.DialogSettings()), 3);
}

TEST_F(GtkPrintDialogTest, CancelledOrUnconfirmableNothingChanges) {
  struct Case {
    std::vector<QueueSpec> queues;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {{{"alpha"}, {"beta"}}, {"Tab End", "Escape"}},
      // Without a printer there is nothing to confirm: Return does not end the dialog.
      {{}, {"Return", "Escape"}},
  };
  for (const auto& c : cases) {
    IsolatedCupsd cupsd(c.queues);
    ScopedCupsServer server(cupsd.Server());
    CupsPrinter printer;
    EXPECT_FALSE(ExecuteWithKeys(printer, c.keys)) << c.keys.front();
    EXPECT_EQ(printer.PrinterIndex(), -1) << c.keys.front();
    EXPECT_EQ(printer.DialogSettings(), nullptr) << c.keys.front();
  }
}

TEST_F(GtkPrintDialogTest, AQueueInstalledAfterTheListWasReadJoinsTheListWhenChosen) {
  IsolatedCupsd cupsd({{"alpha"}});
  ScopedCupsServer server(cupsd.Server());
  CupsPrinter printer;
  ASSERT_EQ(printer.Printers(), Names{"alpha"});
  cupsd.Lpadmin({"-p", "late", "-E", "-v", "socket://127.0.0.1:9", "-m", "raw"});

  EXPECT_TRUE(ExecuteWithKeys(printer, {"Tab End", "Return"}));
  EXPECT_EQ(printer.Printers(), (Names{"alpha", "late"}));
  EXPECT_EQ(printer.PrinterName(), "late");
}

TEST_F(GtkPrintDialogTest, APictureIsPrintedWithWhatTheDialogChose) {
  LoopbackListener device;
  IsolatedCupsd cupsd({{"office", device.port()}});
  ScopedCupsServer server(cupsd.Server());
  CupsPrinter printer;
  ASSERT_TRUE(ExecuteWithKeys(printer, {"Tab Home Tab Tab ctrl+a 2", "Return"}));
  GtkPageSetup* setup = printer.DialogPageSetup();
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(printer.PageWidth(), std::lround(gtk_page_setup_get_page_width(setup, GTK_UNIT_POINTS) * 300 / 72));
  EXPECT_EQ(printer.PageHeight(), std::lround(gtk_page_setup_get_page_height(setup, GTK_UNIT_POINTS) * 300 / 72));

  TempDir dir;
  WriteFile(dir / "label.png", PictureBytes("png", 10, 10, 0));
  auto picture = PixbufPictureLoader().LoadFromFile(dir / "label.png");
  StopQueue(cupsd, "office");
  device.AcceptAndRead();
  printer.SetTitle("label.png");
  printer.BeginDoc();
  printer.GetCanvas().StretchDraw({0, 0, 300, 300}, *picture);
  printer.EndDoc();
  const auto jobs = WaitingJobs(cupsd, "office");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].at("copies"), "2");
  EXPECT_EQ(jobs[0].at("document-format"), "application/pdf");
  StartQueue(cupsd, "office");
  const PdfInfo info = ReadPdfInfo(device.Received());
  EXPECT_EQ(info.pages, 1);
  EXPECT_TRUE(info.SizeIs(gtk_page_setup_get_paper_width(setup, GTK_UNIT_POINTS),
                          gtk_page_setup_get_paper_height(setup, GTK_UNIT_POINTS)));
}

}  // namespace
}  // namespace zelt::testing
