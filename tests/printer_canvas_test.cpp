// The printer object's document of one page against a real, private cupsd
// whose queues print to loopback listeners: what arrives is read back with
// poppler, the jobs' attributes with ipptool.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/cups_printer.h"
#include "platform/exceptions.h"
#include "platform/pixbuf_picture_loader.h"
#include "platform/shell.h"
#include "tests/support/cups_jobs.h"
#include "tests/support/doubles.h"
#include "tests/support/isolated_cupsd.h"
#include "tests/support/locales.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/pdf_tools.h"
#include "tests/support/picture_files.h"

namespace zelt::testing {
namespace {

// A printer with a margin of 1/4 inch at the sides and the top, 1/2 inch at
// the bottom, 600 dpi, that takes PDF as it is.
constexpr char kMarginsPpd[] = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "MARGINS.PPD"
*Manufacturer: "Test"
*Product: "(Margins)"
*ModelName: "Margins Test"
*ShortNickName: "Margins Test"
*NickName: "Margins Test"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter2: "application/pdf application/pdf 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: Letter
*PageSize Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: Letter
*PageRegion Letter/US Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: Letter
*ImageableArea Letter/US Letter: "18 36 594 774"
*DefaultPaperDimension: Letter
*PaperDimension Letter/US Letter: "612 792"
*OpenUI *Resolution/Resolution: PickOne
*OrderDependency: 10 AnySetup *Resolution
*DefaultResolution: 600dpi
*Resolution 600dpi/600 DPI: "<</HWResolution[600 600]>>setpagedevice"
*CloseUI: *Resolution
)PPD";

class PrinterCanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test here needs a private cupsd, so on a machine that cannot start one the reason is
    // reported and the test is skipped rather than failed.
    if (auto reason = IsolatedCupsd::UnavailableReason(); !reason.empty()) GTEST_SKIP() << reason;
  }

  // Writes the bytes into the per-test directory and loads them with the real pixbuf loader, so
  // the picture is decoded the same way as in the program.
  std::unique_ptr<Picture> Load(const std::string& name, const std::string& bytes) {
    WriteFile(dir_ / name, bytes);
    return PixbufPictureLoader().LoadFromFile(dir_ / name);
  }

  // One document as the picture printing makes it: title, begin, the
  // picture stretched into the rectangle, end.
  static void PrintPage(CupsPrinter& printer, const std::string& title, const Picture& picture, const Rect& rect) {
    // The title is set before BeginDoc, and it becomes the CUPS job name, as the job-name checks
    // below show.
    printer.SetTitle(title);
    printer.BeginDoc();
    // The canvas works in the page's dots, so the rectangle's size decides how large the picture
    // is printed.
    printer.GetCanvas().StretchDraw(rect, picture);
    printer.EndDoc();
  }

  TempDir dir_;
  // A fresh HOME keeps a user's own CUPS settings out of these tests.
  TempDir home_;
  // Declared after home_ so that the directory exists when HOME is pointed at it; members are
  // built in declaration order.
  ScopedEnv homeEnv_{"HOME", home_.path().c_str()};
  // The C locale gives A4 as the paper size when the queue names none, which the raw-queue
  // expectations rely on.
  ScopedEnv locale_{"LC_ALL", "C.UTF-8"};
};

TEST_F(PrinterCanvasTest, APictureArrivesAsAOnePagePdfJobNamedByTheTitle) {
  LoopbackListener device;
  IsolatedCupsd cupsd({{"office", device.port()}});
  ScopedCupsServer server(cupsd.Server());
  CupsPrinter printer;
  // A raw queue names no media and no resolution: A4 in this locale, at 300 dpi.
  EXPECT_EQ(printer.PageWidth(), 2480);
  EXPECT_EQ(printer.PageHeight(), 3508);
  EXPECT_EQ(printer.XDPI(), 300);
  EXPECT_EQ(printer.YDPI(), 300);

  // A 200 × 100 black picture, so the ink box shows where it landed and the image's ppi shows how
  // far it was stretched.
  auto picture = Load("black.png", PictureBytes("png", 200, 100, 0x000000));
  struct Case {
    Rect rect;
    int ppi;
    std::vector<int> ink;  // at 20 dpi
  } cases[] = {
      {{0, 0, 600, 300}, 100, {0, 0, 40, 20}},
      // Fitted to the page's width: 200 pixels on 2480 dots.
      {{0, 0, 2480, 1240}, 24, {0, 0, 165, 83}},
  };
  for (const auto& c : cases) {
    // The listener starts accepting before the job is released, so the data sent to the device is
    // captured.
    device.AcceptAndRead();
    // Stopping the queue holds the job, so its attributes can be read with ipptool before it
    // prints.
    StopQueue(cupsd, "office");
    PrintPage(printer, "Käse label.png", *picture, c.rect);
    // The job's title holds a non-ASCII character, and here it must come back unchanged as the job
    // name.
    const auto jobs = WaitingJobs(cupsd, "office");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].at("job-name"), "Käse label.png");
    EXPECT_EQ(jobs[0].at("document-format"), "application/pdf");
    StartQueue(cupsd, "office");
    const std::string pdf = device.Received();

    const PdfInfo info = ReadPdfInfo(pdf);
    EXPECT_EQ(info.pages, 1);
    // The size is A4 in points (595.28 × 841.89), the raw queue's page.
    EXPECT_TRUE(info.SizeIs(595.28, 841.89));
    const auto images = ListPdfImages(pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, 200);
    EXPECT_EQ(images[0].height, 100);
    // First case: 600 dots at 300 dpi is 2 inches, and 200 pixels over 2 inches is 100 ppi, or 40
    // × 20 at 20 dpi. Second case: 2480 dots is 8.27 inches, giving 24 ppi and an ink box of 165 ×
    // 83.
    EXPECT_EQ(images[0].xppi, c.ppi);
    EXPECT_EQ(images[0].yppi, c.ppi);
    EXPECT_TRUE(RenderedPage(pdf, 20).InkBoxIs(c.ink)) << c.rect.right;
  }
}

TEST_F(PrinterCanvasTest, AJpegArrivesWithItsOwnBytes) {
  LoopbackListener device;
  IsolatedCupsd cupsd({{"office", device.port()}});
  ScopedCupsServer server(cupsd.Server());
  CupsPrinter printer;
  const std::string jpeg = JpegPhotoBytes(640, 480);
  auto picture = Load("photo.jpg", jpeg);
  device.AcceptAndRead();
  PrintPage(printer, "photo.jpg", *picture, {0, 0, 1280, 960});
  const std::string pdf = device.Received();
  // The JPEG must arrive in the PDF byte for byte, not decoded and compressed again.
  EXPECT_EQ(ExtractPdfImages(pdf), std::vector<std::string>{jpeg});
  const auto images = ListPdfImages(pdf);
  ASSERT_EQ(images.size(), 1u);
  // 1280 dots at 300 dpi is 4.27 inches, and 640 pixels over that is 150 ppi.
  EXPECT_EQ(images[0].xppi, 150);
}

TEST_F(PrinterCanvasTest, EachDocumentIsAJobOfItsOwnWithItsOwnTitle) {
  LoopbackListener device;
  IsolatedCupsd cupsd({{"office", device.port()}});
  ScopedCupsServer server(cupsd.Server());
  CupsPrinter printer;
  auto picture = Load("black.png", PictureBytes("png", 10, 10, 0x000000));
  // With the queue stopped, both documents wait side by side, which shows that each EndDoc submits
  // a job of its own.
  StopQueue(cupsd, "office");
  PrintPage(printer, "first.png", *picture, {0, 0, 300, 300});
  PrintPage(printer, "second.png", *picture, {0, 0, 600, 600});
  const auto jobs = WaitingJobs(cupsd, "office");
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].at("job-name"), "first.png");
  EXPECT_EQ(jobs[1].at("job-name"), "second.png");
  device.AcceptAndRead();
  StartQueue(cupsd, "office");
  const std::string first = device.Received();
  // 300 dots at 300 dpi is 1 inch, 20 at 20 dpi; the second document's 600 dots give 40.
  EXPECT_TRUE(RenderedPage(first, 20).InkBoxIs({0, 0, 20, 20}));
  // The listener keeps what every connection brought.
  device.AcceptAndRead();
  // Received() holds both connections one after another, so the second job's PDF starts right
  // after the first's bytes.
  EXPECT_TRUE(RenderedPage(device.Received().substr(first.size()), 20).InkBoxIs({0, 0, 40, 40}));
}

TEST_F(PrinterCanvasTest, ThePageIsTheQueuesDefaultMediaLessItsMarginsAtItsResolution) {
  IsolatedCupsd cupsd({{"raw"}});
  ScopedCupsServer server(cupsd.Server());
  // A raw queue given a default media and resolution: A5 at 600 × 300 dpi is 148 mm → 3496 dots
  // across and 210 mm → 2480 dots down.
  cupsd.Lpadmin({"-p", "a5", "-E", "-v", "socket://127.0.0.1:9", "-m", "raw", "-o", "media-default=iso_a5_148x210mm",
                 "-o", "printer-resolution-default=600x300dpi"});
  WriteFile(dir_ / "margins.ppd", kMarginsPpd);
  // Both queues point at a port where nothing listens; only their page metrics are read, and
  // nothing is printed.
  cupsd.Lpadmin({"-p", "margins", "-E", "-v", "socket://127.0.0.1:9", "-P", dir_ / std::string("margins.ppd")});
  struct Case {
    std::string queue;
    int32_t width, height, xdpi, ydpi;
  } cases[] = {
      {"raw", 2480, 3508, 300, 300},
      {"a5", 3496, 2480, 600, 300},
      // Letter less 1/4 inch at the sides, 1/4 inch at the top, 1/2 inch at the bottom.
      {"margins", 4800, 6150, 600, 600},
  };
  CupsPrinter printer;
  for (const auto& c : cases) {
    // Each selection must reread the queue's defaults; without that, the values from the case
    // before would remain.
    printer.SelectQueue(c.queue);
    EXPECT_EQ(printer.PageWidth(), c.width) << c.queue;
    EXPECT_EQ(printer.PageHeight(), c.height) << c.queue;
    EXPECT_EQ(printer.XDPI(), c.xdpi) << c.queue;
    EXPECT_EQ(printer.YDPI(), c.ydpi) << c.queue;
  }
}

TEST_F(PrinterCanvasTest, PointZeroIsTheCornerOfThePrintableAreaOfTheQueuesMedia) {
  LoopbackListener device;
  IsolatedCupsd cupsd;
  ScopedCupsServer server(cupsd.Server());
  WriteFile(dir_ / "margins.ppd", kMarginsPpd);
  // The queue takes the PPD's margins and, unlike the raw queues, passes the PDF through its
  // filter.
  cupsd.Lpadmin({"-p", "margins", "-E", "-v", "socket://127.0.0.1:" + std::to_string(device.port()), "-P",
                 dir_ / "margins.ppd"});
  CupsPrinter printer;
  auto picture = Load("black.png", PictureBytes("png", 10, 10, 0x000000));
  device.AcceptAndRead();
  PrintPage(printer, "corner.png", *picture, {0, 0, 1200, 1200});
  const std::string pdf = device.Received();
  // The page is the whole Letter sheet, and the picture is placed at the printable area's corner
  // within it.
  EXPECT_TRUE(ReadPdfInfo(pdf).SizeIs(612, 792));
  // Two inches from 1/4 inch in at the left and at the top.
  EXPECT_TRUE(RenderedPage(pdf, 20).InkBoxIs({5, 5, 45, 45}));
}

TEST_F(PrinterCanvasTest, WithoutMediaFromCupsThePaperIsTheLocalesWithoutMargins) {
  LoopbackListener device;
  IsolatedCupsd cupsd({{"office", device.port()}});
  ScopedCupsServer server(cupsd.Server());
  BuiltUtf8Locale us("en_US");
  // An empty Failure() means the en_US UTF-8 locale could be built; the test stops if it could
  // not.
  ASSERT_EQ(us.Failure(), "");
  // This replaces the fixture's C.UTF-8, so the locale's Letter paper is used when the queue names
  // no media.
  ScopedEnv letter("LC_ALL", us.Name().c_str());
  CupsPrinter printer;
  // 8.5 × 11 inches at 300 dpi, with no margin taken off: 2550 × 3300.
  EXPECT_EQ(printer.PageWidth(), 2550);
  EXPECT_EQ(printer.PageHeight(), 3300);
  auto picture = Load("black.png", PictureBytes("png", 10, 10, 0x000000));
  device.AcceptAndRead();
  PrintPage(printer, "letter.png", *picture, {0, 0, 300, 300});
  const std::string pdf = device.Received();
  EXPECT_TRUE(ReadPdfInfo(pdf).SizeIs(612, 792));
  EXPECT_TRUE(RenderedPage(pdf, 20).InkBoxIs({0, 0, 20, 20}));
}

// What the print dialog leaves on the printer object: Letter across with
// half-inch margins, three copies, a job priority of its CUPS backend.
struct DialogChoice {
  // Both GTK objects are created here and released in the destructor, so the printer object sees
  // them only while this object lives.
  explicit DialogChoice(const char* queue) : settings(gtk_print_settings_new()), setup(gtk_page_setup_new()) {
    gtk_print_settings_set_printer(settings, queue);
    gtk_print_settings_set_n_copies(settings, 3);
    gtk_print_settings_set(settings, "cups-job-priority", "80");
    GtkPaperSize* letter = gtk_paper_size_new(GTK_PAPER_NAME_LETTER);
    gtk_page_setup_set_paper_size(setup, letter);
    gtk_paper_size_free(letter);
    // Every margin is 1/2 inch, which the landscape Letter page of the test below loses on each
    // side.
    for (auto set : {gtk_page_setup_set_top_margin, gtk_page_setup_set_bottom_margin, gtk_page_setup_set_left_margin,
                     gtk_page_setup_set_right_margin})
      set(setup, 0.5, GTK_UNIT_INCH);
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_LANDSCAPE);
  }
  ~DialogChoice() {
    g_object_unref(settings);
    g_object_unref(setup);
  }
  GtkPrintSettings* settings;
  GtkPageSetup* setup;
};

TEST_F(PrinterCanvasTest, ThePrintDialogsPaperOrientationAndSettingsApplyToTheQueueItChose) {
  LoopbackListener device;
  IsolatedCupsd cupsd({{"office", device.port()}, {"other"}});
  ScopedCupsServer server(cupsd.Server());
  CupsPrinter printer;
  printer.SelectQueue("office");
  {
    DialogChoice choice("office");
    // The block ends right after this call, so everything after it depends only on what the
    // printer object kept.
    printer.KeepDialogSettings(choice.settings, choice.setup);
  }
  // Landscape Letter is 11 × 8.5 inches; less 1/2 inch on each side that is 10 × 7.5, or 3000 ×
  // 2250 dots at 300 dpi.
  EXPECT_EQ(printer.PageWidth(), 3000);
  EXPECT_EQ(printer.PageHeight(), 2250);
  auto picture = Load("black.png", PictureBytes("png", 10, 10, 0x000000));
  device.AcceptAndRead();
  StopQueue(cupsd, "office");
  PrintPage(printer, "across.png", *picture, {0, 0, 300, 300});
  const auto jobs = WaitingJobs(cupsd, "office");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].at("copies"), "3");
  EXPECT_EQ(jobs[0].at("job-priority"), "80");
  // The dialog's paper reaches CUPS as a media name, alongside the copies and the priority.
  EXPECT_EQ(jobs[0].at("media"), "na_letter_8.5x11in");
  StartQueue(cupsd, "office");
  const std::string pdf = device.Received();
  const PdfInfo info = ReadPdfInfo(pdf);
  EXPECT_EQ(info.pages, 1);
  EXPECT_TRUE(info.SizeIs(792, 612));
  // The 1/2-inch margin is 10 at 20 dpi, and the 1-inch picture ends at 30.
  EXPECT_TRUE(RenderedPage(pdf, 20).InkBoxIs({10, 10, 30, 30}));

  // Selected by name later on (a file of a group, say), another queue prints
  // with its own defaults.
  printer.SelectQueue("other");
  // The other queue falls back to the locale's A4 at 300 dpi; the dialog's Letter does not carry
  // over.
  EXPECT_EQ(printer.PageWidth(), 2480);
  EXPECT_EQ(printer.PageHeight(), 3508);
  StopQueue(cupsd, "other");
  PrintPage(printer, "upright.png", *picture, {0, 0, 300, 300});
  const auto others = WaitingJobs(cupsd, "other");
  ASSERT_EQ(others.size(), 1u);
  EXPECT_EQ(others[0].at("copies"), "1");
  // A job without a job-priority attribute counts as the usual 50.
  EXPECT_EQ(others[0].count("job-priority") ? others[0].at("job-priority") : "50", "50");
}

TEST_F(PrinterCanvasTest, AFailedHandOverRaisesWithCupssOwnWords) {
  LoopbackListener device;
  IsolatedCupsd cupsd({{"office", device.port()}, {"gone"}});
  ScopedCupsServer server(cupsd.Server());
  CupsPrinter printer;
  auto picture = Load("black.png", PictureBytes("png", 10, 10, 0x000000));
  printer.SelectQueue("gone");
  // The queue is deleted after it was selected, so the failure comes from cupsd's reply when the
  // job is handed over.
  cupsd.Lpadmin({"-x", "gone"});
  try {
    PrintPage(printer, "lost.png", *picture, {0, 0, 300, 300});
    ADD_FAILURE() << "a job for a deleted queue was accepted";
  } catch (const EPrinter& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to print \"lost.png\" on the printer \"gone\"");
    // Reason() carries cupsd's own message, while what() carries the program's sentence with the
    // title and the queue.
    EXPECT_NE(error.Reason().find("does not exist"), std::string::npos) << error.Reason();
  }

  // The print server went away after the printers were listed.
  printer.SelectQueue("office");
  DeadLoopbackPort dead;
  // The CUPS server is switched to a port where nothing listens, to check that the failure is
  // raised.
  ScopedCupsServer away("127.0.0.1:" + std::to_string(dead.port()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(PrintPage(printer, "lost.png", *picture, {0, 0, 300, 300}), EPrinter);
  // The failure must come within 10 seconds rather than after a long retry.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // No data may reach the real device through the old server.
  EXPECT_FALSE(device.ConnectionWaiting(200));
}

TEST_F(PrinterCanvasTest, WithoutPrintersThePageIsEmptyAndNoDocumentBegins) {
  IsolatedCupsd cupsd;
  ScopedCupsServer server(cupsd.Server());
  CupsPrinter printer;
  // Without any queue the page has no size, but the resolution stays at its default of 300.
  EXPECT_EQ(printer.PageWidth(), 0);
  EXPECT_EQ(printer.PageHeight(), 0);
  EXPECT_EQ(printer.XDPI(), 300);
  EXPECT_EQ(printer.YDPI(), 300);
  printer.SetTitle("nowhere.png");
  try {
    printer.BeginDoc();
    ADD_FAILURE() << "a document was begun without a printer";
  } catch (const EPrinter& error) {
    EXPECT_EQ(std::string(error.what()), "Unable to print \"nowhere.png\": no printer is installed");
  }
  // No document was begun, so there is no canvas to draw on.
  EXPECT_THROW(printer.GetCanvas(), EPrinter);
  // EndDoc after a failed BeginDoc must not throw, so cleanup paths can always call it.
  EXPECT_NO_THROW(printer.EndDoc());
}

TEST_F(PrinterCanvasTest, EndingWithoutADocumentSendsNothing) {
  LoopbackListener device;
  IsolatedCupsd cupsd({{"office", device.port()}});
  ScopedCupsServer server(cupsd.Server());
  CupsPrinter printer;
  // EndDoc without BeginDoc is allowed and submits no job.
  EXPECT_NO_THROW(printer.EndDoc());
  EXPECT_TRUE(WaitingJobs(cupsd, "office").empty());
  // Nothing connects to the device within 500 ms.
  EXPECT_FALSE(device.ConnectionWaiting(500));
}

}  // namespace
}  // namespace zelt::testing
