// Pictures on one page: the size keys of the file name, the fit and stretch
// rules, and the order of the document's events, against the canvas double.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "mainform/image_printing.h"
#include "platform/exceptions.h"
#include "tests/support/doubles.h"
#include "tests/support/scoped_locale.h"

namespace zelt {
namespace {

using testing::EventLog;

// The picture's size, then the target rectangle from the page's top-left corner.
std::string Draw(int32_t pictureWidth, int32_t pictureHeight, int32_t right, int32_t bottom) {
  return "draw " + std::to_string(pictureWidth) + "x" + std::to_string(pictureHeight) + " 0,0," +
         std::to_string(right) + "," + std::to_string(bottom);
}

class ImagePrintingTest : public ::testing::Test {
 protected:
  // Prints a picture of the given size and returns what the canvas was asked to draw.
  std::string DrawnFor(const std::string& path, int32_t width, int32_t height) {
    // Clearing the log and setting a single size make each call independent of earlier ones.
    log.clear();
    pictures.sizes = {{path, {width, height}}};
    PrintImageFile(path, printer, pictures);
    EXPECT_EQ(log.size(), 4u);
    // Load, begin, draw and end: the drawing is the third of the four events.
    return log.size() == 4 ? log[2] : "";
  }

  EventLog log;
  testing::FakePrinter printer{log};
  testing::FakePictureLoader pictures{log};
};

TEST_F(ImagePrintingTest, TheTenPictureExtensionsMatchExactly) {
  // Matching is exact and case-sensitive and needs the leading dot; the last check passes a
  // five-byte string ending in NUL, which must not be cut at the NUL.
  for (const char* extension : {".bmp", ".xpm", ".ico", ".jpg", ".jpeg", ".png", ".pnm", ".pbm", ".pgm", ".ppm"})
    EXPECT_TRUE(IsImageExtension(extension)) << extension;
  for (const char* extension : {".JPG", "jpg", ".jpe", ".jfif", ".gif", ".tif", ".tiff", "", ".", ".jpg ", " .jpg",
                                ".pn", ".pngx", ".svg", ".webp", ".pdf"})
    EXPECT_FALSE(IsImageExtension(extension)) << extension;
  EXPECT_FALSE(IsImageExtension(std::string(".png\0", 5)));
}

TEST_F(ImagePrintingTest, SizeTextIsTheDigitsAndOnePointAfterTheFirstKey) {
  const struct {
    std::string fileName, width, height;
  } cases[] = {
      {"label_PW=2.5_PH=3.png", "2.5", "3."},
      {"label_PH=3_PW=2.5.png", "2.5", "3"},
      {"a PW=2.5.5 PH=1.png", "2.5", "1."},
      {"a_PW=.5_PH=1..jpg", ".5", "1."},
      {"a_PW=2,5_PH=1_.png", "2", "1"},
      {"a_PW=2.png", "2.", ""},
      {"a_PW=_PH=2.png", "", "2."},
      {"a_pw=2_Pw=3_ph=3.png", "", ""},
      {"scan PW=.png", ".", ""},
      {"PW=007x PW=9", "007", ""},
      {"PW=1PW=2", "1", ""},
      {"PW=", "", ""},
      {"a_PW=1\xC2\xB2.png", "1", ""},
      {"a_PW=+1_PH=-2.png", "", ""},
      {"a_PW= 1.png", "", ""},
  };
  // Reading starts after the first, case-sensitive occurrence of the key and takes digits plus at
  // most one point: "3.png" gives "3.", "2.5.5" gives "2.5", and a comma, sign, space or non-ASCII
  // byte stops it at once.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    EXPECT_EQ(CollectSizeText(c.fileName, "PW="), c.width);
    EXPECT_EQ(CollectSizeText(c.fileName, "PH="), c.height);
  }
}

// At 300 dots per inch, a picture of 200 x 100 pixels on a page of 2400 x 3300
// dots: fitted means 2400 x 1200.
TEST_F(ImagePrintingTest, SizeKeysStretchThePictureOrLeaveItFitted) {
  // The fitting scale is the smaller of 2400 / 200 = 12 and 3300 / 100 = 33.
  const std::string fitted = Draw(200, 100, 2400, 1200);
  // At 300 dpi, 2.5 inches give 750 dots and 3 give 900. Both keys must give more than zero dots:
  // 0.001 inch is 0.3 dots and rounds to 0, so the picture stays fitted, while 0.0017 is 0.51 and
  // rounds to 1.
  const struct {
    std::string fileName;
    std::string drawn;
  } cases[] = {
      {"label_PW=2.5_PH=3.png", Draw(200, 100, 750, 900)},
      {"label_PH=3_PW=2.5.png", Draw(200, 100, 750, 900)},
      {"a PW=2.5.5 PH=1.png", Draw(200, 100, 750, 300)},
      {"a_PW=.5_PH=1..jpg", Draw(200, 100, 150, 300)},
      {"a_PW=2,5_PH=1_.png", Draw(200, 100, 600, 300)},
      {"a_PW=2.png", fitted},
      {"a_PH=2.png", fitted},
      {"a_PW=_PH=2.png", fitted},
      {"a_PW=_PH=..png", fitted},  // the height is not read, so its lone "." does no harm
      {"a_PW=0_PH=2.png", fitted},
      {"a_PW=2_PH=0.png", fitted},
      {"a_PW=0.001_PH=2.png", fitted},
      {"a_PW=0.0017_PH=2.png", Draw(200, 100, 1, 600)},
      {"a_pw=2_ph=3.png", fitted},
      {"PW=20_PH=30.png", Draw(200, 100, 6000, 9000)},  // far beyond the page: not scaled down
      {"x_PW=0002.00_PH=00.5.bmp", Draw(200, 100, 600, 150)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    EXPECT_EQ(DrawnFor("/tmp/" + c.fileName, 200, 100), c.drawn);
  }
}

TEST_F(ImagePrintingTest, DotsAreRoundedOnceHalfToEvenPerAxisResolution) {
  printer.xdpi = 1;
  printer.ydpi = 1;
  // Half to even at 1 dpi: 2.5 goes to 2, 3.5 to 4, 300.5 to 300 and 1.5 to 2.
  EXPECT_EQ(DrawnFor("/t/PW=2.5_PH=3.5.png", 9, 9), Draw(9, 9, 2, 4));
  EXPECT_EQ(DrawnFor("/t/PW=300.5_PH=1.5.png", 9, 9), Draw(9, 9, 300, 2));
  printer.xdpi = 600;
  printer.ydpi = 200;
  // Each axis uses its own resolution, so one inch is 600 dots across and 200 down.
  EXPECT_EQ(DrawnFor("/t/PW=1_PH=1.png", 9, 9), Draw(9, 9, 600, 200));
  if constexpr (std::numeric_limits<long double>::digits == 64) {
    // Decimal halves that only extended precision, rounded once, lands on
    // this side of: in double precision 0.105 x 300 rounds to 32, and 0.035 x 300 to 11.
    printer.xdpi = 300;
    printer.ydpi = 300;
    EXPECT_EQ(DrawnFor("/t/PW=0.105_PH=0.035.png", 9, 9), Draw(9, 9, 31, 10));
    EXPECT_EQ(DrawnFor("/t/PW=0.205_PH=1.005.png", 9, 9), Draw(9, 9, 62, 302));
  }
}

TEST_F(ImagePrintingTest, ADotCountBeyond32BitsCountsAsNoSize) {
  // A size beyond 2147483647 dots counts as none, so the picture is fitted to the 2400 x 2400
  // page. 9999999 inches at 300 dpi are 2999999700 dots; 2147483647.5 rounds to the even
  // 2147483648, one past the largest int32_t, while 2147483646.5 rounds down.
  const struct {
    std::string fileName;
    int32_t dpi;
    std::string drawn;
  } cases[] = {
      {"PW=9999999_PH=1.png", 300, Draw(10, 10, 2400, 2400)},
      {"PW=1_PH=9999999.png", 300, Draw(10, 10, 2400, 2400)},
      {"PW=2147483647_PH=1.png", 1, Draw(10, 10, 2147483647, 1)},
      {"PW=2147483646.5_PH=1.png", 1, Draw(10, 10, 2147483646, 1)},
      {"PW=2147483647.5_PH=1.png", 1, Draw(10, 10, 2400, 2400)},
      {"PW=99999999999999999999999999999999999999_PH=1.png", 300, Draw(10, 10, 2400, 2400)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    printer.xdpi = printer.ydpi = c.dpi;
    printer.pageWidth = printer.pageHeight = 2400;
    EXPECT_EQ(DrawnFor("/t/" + c.fileName, 10, 10), c.drawn);
  }
}

TEST_F(ImagePrintingTest, FittedPicturesKeepTheirProportionsInTheTopLeftCorner) {
  // A zero picture side stays 0 while the other fills the page, and a zero page side gives 0 x 0;
  // 10 x 10 on 800 x 600 is enlarged by 60 to 600 x 600.
  const struct {
    int32_t pictureWidth, pictureHeight, pageWidth, pageHeight;
    int32_t right, bottom;
  } cases[] = {
      {2, 1, 601, 800, 601, 300},  // 300.5 goes to the even 300
      {2, 1, 7, 100, 7, 4},        // 3.5 goes to the even 4
      {100, 200, 800, 800, 400, 800},
      {10, 10, 800, 600, 600, 600},  // smaller than the page: enlarged
      {4000, 3000, 2400, 3300, 2400, 1800},
      {0, 10, 100, 100, 0, 100},
      {10, 0, 100, 100, 100, 0},
      {0, 0, 100, 100, 0, 0},
      {2, 1, 0, 800, 0, 0},
      {2, 1, 800, 0, 0, 0},
      {0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pictureWidth) + "x" + std::to_string(c.pictureHeight) + " on " +
                 std::to_string(c.pageWidth) + "x" + std::to_string(c.pageHeight));
    printer.pageWidth = c.pageWidth;
    printer.pageHeight = c.pageHeight;
    EXPECT_EQ(DrawnFor("/tmp/picture.png", c.pictureWidth, c.pictureHeight),
              Draw(c.pictureWidth, c.pictureHeight, c.right, c.bottom));
  }
}

TEST_F(ImagePrintingTest, OnlyTheFileNameIsSearchedForSizeKeys) {
  // Only the text after the last "/" or "\" is searched, so keys in a folder name are ignored and
  // the picture fills the 1000 x 1000 page.
  printer.pageWidth = printer.pageHeight = 1000;
  EXPECT_EQ(DrawnFor("/tmp/PW=3/pic.png", 10, 10), Draw(10, 10, 1000, 1000));
  EXPECT_EQ(DrawnFor("/tmp/PW=3_PH=2\\pic.png", 10, 10), Draw(10, 10, 1000, 1000));
  // The file name's own keys apply: 1 and 2 inches at 300 dpi.
  EXPECT_EQ(DrawnFor("/tmp/PW=3/PW=1_PH=2.png", 10, 10), Draw(10, 10, 300, 600));
  EXPECT_EQ(printer.title, "PW=1_PH=2.png");
}

TEST_F(ImagePrintingTest, EachPictureIsADocumentOfItsOwnTitledWithItsFileName) {
  // Both "/" and "\" separate folders, and the title keeps the file name's case.
  pictures.sizes = {{"/tmp/one.png", {2, 1}}, {"C:\\jobs\\two.JPG", {1, 2}}};
  printer.pageWidth = printer.pageHeight = 100;
  PrintImageFile("/tmp/one.png", printer, pictures);
  PrintImageFile("C:\\jobs\\two.JPG", printer, pictures);
  EXPECT_EQ(log, (EventLog{"load /tmp/one.png", "begin one.png", Draw(2, 1, 100, 50), "end",
                           "load C:\\jobs\\two.JPG", "begin two.JPG", Draw(1, 2, 50, 100), "end"}));
  EXPECT_EQ(printer.title, "two.JPG");
}

TEST_F(ImagePrintingTest, APictureThatDoesNotLoadBeginsNoDocument) {
  printer.title = "earlier.png";
  // The load is expected to throw EInvalidGraphic; the one-event log and the unchanged title show
  // that no document began.
  EXPECT_THROW(PrintImageFile("/tmp/broken.png", printer, pictures), EInvalidGraphic);
  EXPECT_EQ(log, EventLog{"load /tmp/broken.png"});
  EXPECT_EQ(printer.title, "earlier.png");
}

TEST_F(ImagePrintingTest, ALonePointAsSizeFailsNamingTheFileBeforeAnyDocument) {
  // A size of only "." is refused with EConvertError quoting the file name, after the load but
  // before any document. In "a_PH=._PW=1.png" the width is read first, so it is the height's point
  // that fails.
  for (const std::string name : {"scan PW=.png", "a_PW=2_PH=.png", "a_PH=._PW=1.png"}) {
    SCOPED_TRACE(name);
    log.clear();
    printer.title = "earlier.png";
    pictures.sizes = {{"/tmp/" + name, {10, 10}}};
    try {
      PrintImageFile("/tmp/" + name, printer, pictures);
      ADD_FAILURE() << "no failure";
    } catch (const EConvertError& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + name + "\""), std::string::npos) << e.what();
    }
    EXPECT_EQ(log, EventLog{"load /tmp/" + name});
    EXPECT_EQ(printer.title, "earlier.png");
  }
}

// The document is ended whatever failed after its title was set, and the
// failure still reaches the caller, naming the picture.
TEST_F(ImagePrintingTest, TheDocumentEndsAfterAFailedBeginOrDraw) {
  // A failed begin goes straight to end without drawing; a failed draw has already been logged.
  pictures.sizes = {{"/tmp/p.png", {10, 10}}};
  printer.pageWidth = printer.pageHeight = 10;
  const struct {
    bool beginFails, drawFails;
    EventLog events;
  } cases[] = {
      {true, false, {"load /tmp/p.png", "begin p.png", "end"}},
      {false, true, {"load /tmp/p.png", "begin p.png", Draw(10, 10, 10, 10), "end"}},
  };
  for (const auto& c : cases) {
    log.clear();
    printer.beginFails = c.beginFails;
    printer.drawFails = c.drawFails;
    try {
      PrintImageFile("/tmp/p.png", printer, pictures);
      ADD_FAILURE() << "no failure";
    } catch (const EPrinter& e) {
      EXPECT_NE(std::string(e.what()).find("\"p.png\""), std::string::npos) << e.what();
    }
    EXPECT_EQ(log, c.events);
  }
}

// Logs the end through the base double, then throws, so the log ends in "end" even though this
// raises.
class FailingEndPrinter : public testing::FakePrinter {
 public:
  using FakePrinter::FakePrinter;
  std::string failure = "the print system refused the job";
  void EndDoc() override {
    FakePrinter::EndDoc();
    throw EPrinter(failure);
  }
};

TEST_F(ImagePrintingTest, AFailedEndIsRaisedUnlessAnEarlierFailureCame) {
  FailingEndPrinter failing{log};
  failing.pageWidth = failing.pageHeight = 10;
  pictures.sizes = {{"/tmp/p.png", {10, 10}}};
  // An end failure is prefixed with the picture's name unless it already quotes the file; after a
  // failed begin, the begin's failure is raised and the end's is dropped.
  const struct {
    bool beginFails;
    std::string endFailure;
    std::string raised;
  } cases[] = {
      {false, "the print system refused the job",
       "The picture \"p.png\" could not be printed: the print system refused the job"},
      {false, "Unable to print \"p.png\" on the printer \"Office\"",
       "Unable to print \"p.png\" on the printer \"Office\""},  // names the file already
      {true, "the print system refused the job",
       "The picture \"p.png\" could not be printed: The printer could not begin the document"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raised);
    log.clear();
    failing.beginFails = c.beginFails;
    failing.failure = c.endFailure;
    try {
      PrintImageFile("/tmp/p.png", failing, pictures);
      ADD_FAILURE() << "no failure";
    } catch (const EPrinter& e) {
      EXPECT_EQ(e.what(), c.raised);
    }
    // EndDoc runs in every case.
    EXPECT_EQ(log.back(), "end");
  }
}

// The user's locale writes decimals with a comma; the file name's "." is
// still the decimal point, and the process's locale is left as it was. The
// locale is made for the test in a folder of its own that LOCPATH names: no
// root needed and nothing of the machine changed.
TEST_F(ImagePrintingTest, ACommaLocaleStillReadsThePointAsDecimalPoint) {
  testing::TempDir locales;
  // localedef writes a de_DE.UTF-8 locale into the temporary folder; without the tool or its
  // source data the test is skipped.
  const std::string command = "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8") + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef could not make de_DE.UTF-8 (package locales)";
  testing::ScopedEnv locpath("LOCPATH", locales.path().c_str());
  // The assert confirms the comma locale is really in force before the check.
  testing::ScopedLocale comma("de_DE.UTF-8");
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");

  // 2.5 and 0.5 inches at 300 dpi give 750 and 150 dots.
  EXPECT_EQ(DrawnFor("/tmp/label_PW=2.5_PH=0.5.png", 10, 10), Draw(10, 10, 750, 150));
  EXPECT_STREQ(std::localeconv()->decimal_point, ",");
}

}  // namespace
}  // namespace zelt
