// The page a document is drawn on, from CUPS's media, the print dialog's page
// setup or the user's locale.
#include "platform/page_format.h"

#include <gtest/gtest.h>

#include "tests/support/doubles.h"
#include "tests/support/locales.h"

namespace zelt::testing {
namespace {

// In points, to absorb rounding in the unit conversions.
constexpr double kTolerance = 0.01;

TEST(PageFormatTest, TheMediaLessItsMarginsIsThePrintableAreaInDotsOnTheWholeSheet) {
  struct Case {
    Media media;
    int32_t xdpi, ydpi;
    double paperWidth, paperHeight, left, top;
    int32_t width, height;
  } cases[] = {
      // A4 at 300 dpi: 2480.3 x 3507.9 dots.
      {{21000, 29700}, 300, 300, 595.28, 841.89, 0, 0, 2480, 3508},
      // Letter less 1/4 inch at the sides and top, 1/2 inch at the bottom.
      {{21590, 27940, 635, 635, 635, 1270}, 600, 600, 612, 792, 18, 18, 4800, 6150},
      // Resolutions of their own in each direction.
      {{14800, 21000}, 600, 300, 419.53, 595.28, 0, 0, 3496, 2480},
      // Margins wider than the sheet leave no printable area.
      {{1000, 1000, 600, 600, 600, 600}, 300, 300, 28.35, 28.35, 17.01, 17.01, 0, 0},
  };
  // Media sizes are hundredths of a millimetre. 21000 gives 21000 / 2540 * 72 = 595.28 points and
  // 2480.3 dots at 300 dpi, kept as 2480, while 3507.9 becomes 3508, so dots round to the nearest
  // whole dot. For Letter, (27940 - 635 - 1270) / 2540 * 600 = 6150. In the last case, margins of
  // 600 + 600 exceed 1000, and the size stops at 0 instead of going negative.
  for (const auto& c : cases) {
    const PageFormat format = FormatOfMedia(c.media, c.xdpi, c.ydpi);
    EXPECT_NEAR(format.paperWidth, c.paperWidth, kTolerance) << c.media.width;
    EXPECT_NEAR(format.paperHeight, c.paperHeight, kTolerance) << c.media.width;
    EXPECT_NEAR(format.left, c.left, kTolerance) << c.media.width;
    EXPECT_NEAR(format.top, c.top, kTolerance) << c.media.width;
    EXPECT_EQ(format.width, c.width) << c.media.width;
    EXPECT_EQ(format.height, c.height) << c.media.width;
    EXPECT_EQ(format.xdpi, c.xdpi);
    EXPECT_EQ(format.ydpi, c.ydpi);
    // Media alone never turns the page.
    EXPECT_FALSE(format.turned);
  }
}

TEST(PageFormatTest, ThePrintDialogsPaperOrientationAndMarginsShapeThePage) {
  struct Case {
    GtkPageOrientation orientation;
    double paperWidth, paperHeight, left, top;
    int32_t width, height;
    bool turned;
  } cases[] = {
      // Letter, margins top 1, bottom 2, left 0.5, right 0.25 inch on the
      // upright sheet; a landscape page's top lies along the sheet's left.
      {GTK_PAGE_ORIENTATION_PORTRAIT, 612, 792, 36, 72, 2325, 2400, false},
      {GTK_PAGE_ORIENTATION_LANDSCAPE, 792, 612, 144, 36, 2400, 2325, false},
      {GTK_PAGE_ORIENTATION_REVERSE_PORTRAIT, 612, 792, 18, 144, 2325, 2400, true},
      {GTK_PAGE_ORIENTATION_REVERSE_LANDSCAPE, 792, 612, 72, 18, 2400, 2325, true},
  };
  // Portrait: Letter is 612 x 792 points, so the width is (612 - 36 - 18) / 72 * 300 = 2325 and
  // the height is (792 - 72 - 144) / 72 * 300 = 2400. Landscape swaps the sheet's sides: left 144
  // is the bottom margin and top 36 is the left margin. The reverse orientations take their
  // margins from the opposite edges and set turned.
  for (const auto& c : cases) {
    GtkPageSetup* setup = gtk_page_setup_new();
    GtkPaperSize* letter = gtk_paper_size_new(GTK_PAPER_NAME_LETTER);
    gtk_page_setup_set_paper_size(setup, letter);
    gtk_paper_size_free(letter);
    gtk_page_setup_set_top_margin(setup, 1, GTK_UNIT_INCH);
    gtk_page_setup_set_bottom_margin(setup, 2, GTK_UNIT_INCH);
    gtk_page_setup_set_left_margin(setup, 0.5, GTK_UNIT_INCH);
    gtk_page_setup_set_right_margin(setup, 0.25, GTK_UNIT_INCH);
    gtk_page_setup_set_orientation(setup, c.orientation);
    const PageFormat format = FormatOfPageSetup(setup, 300, 300);
    // The setup is released once the format is built; the format keeps only numbers.
    g_object_unref(setup);
    EXPECT_NEAR(format.paperWidth, c.paperWidth, kTolerance) << c.orientation;
    EXPECT_NEAR(format.paperHeight, c.paperHeight, kTolerance) << c.orientation;
    EXPECT_NEAR(format.left, c.left, kTolerance) << c.orientation;
    EXPECT_NEAR(format.top, c.top, kTolerance) << c.orientation;
    EXPECT_EQ(format.width, c.width) << c.orientation;
    EXPECT_EQ(format.height, c.height) << c.orientation;
    EXPECT_EQ(format.turned, c.turned) << c.orientation;
  }
}

TEST(PageFormatTest, TheLocalesPaperIsLetterWhereItUsesLetterAndA4Elsewhere) {
  // The cases need a UTF-8 en_US locale, and an empty Failure means it could be built.
  BuiltUtf8Locale us("en_US");
  ASSERT_EQ(us.Failure(), "");
  struct Case {
    const char* all;
    const char* paper;
    const char* lang;
    int width;
  } cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", 21590},
      {nullptr, "en_US.UTF-8", "C", 21590},
      {"C", "en_US.UTF-8", "en_US.UTF-8", 21000},
      {nullptr, nullptr, "C", 21000},
      {nullptr, nullptr, nullptr, 21000},
      {nullptr, nullptr, "xx_NOWHERE.UTF-8", 21000},
  };
  for (const auto& c : cases) {
    // LC_ALL outranks LC_PAPER, which outranks LANG. LANG en_US gives Letter, LC_PAPER en_US over
    // LANG C gives Letter, and LC_ALL C overrides both to give A4. Unset, C or unknown locales
    // fall back to A4.
    ScopedEnv all("LC_ALL", c.all), paper("LC_PAPER", c.paper), lang("LANG", c.lang);
    const Media media = LocalePaper();
    EXPECT_EQ(media.width, c.width) << (c.all ? c.all : "-") << " " << (c.paper ? c.paper : "-") << " "
                                    << (c.lang ? c.lang : "-");
    EXPECT_EQ(media.length, c.width == 21590 ? 27940 : 29700);
    // The locale's paper carries no margins.
    EXPECT_EQ(media.left + media.top + media.right + media.bottom, 0);
  }
}

}  // namespace
}  // namespace zelt::testing
