// The one-page PDF document of the printer canvas, read back with poppler.
#include "platform/pdf_page.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>

#include "platform/exceptions.h"
#include "platform/pixbuf_picture_loader.h"
#include "tests/support/doubles.h"
#include "tests/support/pdf_tools.h"
#include "tests/support/picture_files.h"

namespace zelt::testing {
namespace {

// Hundredths of a millimetre: 21000 is 210 mm, which is the 595.28 points that ReadPdfInfo is
// later expected to report.
constexpr Media kA4{21000, 29700};

class PdfPageTest : public ::testing::Test {
 protected:
  // The file is written to disk first because the loader reads by path and picks its reader from
  // the extension.
  std::unique_ptr<Picture> Load(const std::string& name, const std::string& bytes) {
    WriteFile(dir_ / name, bytes);
    return PixbufPictureLoader().LoadFromFile(dir_ / name);
  }

  // The document of one page with the picture drawn into each rectangle.
  static std::string Draw(const PageFormat& format, const Picture& picture, const std::vector<Rect>& rects) {
    std::string pdf;
    // Each chunk cairo hands over is appended to the returned bytes. Returning true lets the
    // document go on.
    PdfPage page(format, [&](const unsigned char* data, size_t length) {
      pdf.append(reinterpret_cast<const char*>(data), length);
      return true;
    });
    for (const Rect& rect : rects) page.StretchDraw(rect, picture);
    // Finish gives an empty string on success and cairo's message otherwise.
    EXPECT_EQ(page.Finish(), "");
    return pdf;
  }

  TempDir dir_;
};

TEST_F(PdfPageTest, APictureFillsItsRectangleInDotsAtTheTopLeftOfTheSheet) {
  auto picture = Load("black.png", PictureBytes("png", 200, 100, 0x000000));
  // 600 x 300 dots at 300 dpi is 2 x 1 inches. 200 x 100 pixels over that is 100 ppi, and at 20
  // dpi it renders as 40 x 20 pixels.
  const std::string pdf = Draw(FormatOfMedia(kA4, 300, 300), *picture, {{0, 0, 600, 300}});

  const PdfInfo info = ReadPdfInfo(pdf);
  EXPECT_EQ(info.pages, 1);
  EXPECT_TRUE(info.SizeIs(595.28, 841.89));
  const auto images = ListPdfImages(pdf);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].width, 200);
  EXPECT_EQ(images[0].height, 100);
  // 200 x 100 pixels on 2 x 1 inches.
  EXPECT_EQ(images[0].xppi, 100);
  EXPECT_EQ(images[0].yppi, 100);
  // The ink box is left, top, right and bottom in pixels of the page rendered at 20 dpi.
  EXPECT_TRUE(RenderedPage(pdf, 20).InkBoxIs((std::vector<int>{0, 0, 40, 20})));
}

TEST_F(PdfPageTest, ThePictureIsStretchedToTheRectangleWhateverItsProportionsAndTheResolution) {
  auto picture = Load("black.png", PictureBytes("png", 200, 100, 0x000000));
  // Traced: 300 x 900 dots at 300 dpi is 1 x 3 inches, so 200/1 = 200 and 100/3 = 33 ppi. In the
  // second case 600 dots at 600 dpi is 1 inch across, so it gives 200 x 100 ppi. The third starts
  // 1 inch right and 2 down, giving ink at 20,40 to 40,60.
  struct Case {
    int32_t xdpi, ydpi;
    Rect rect;
    int xppi, yppi;
    std::vector<int> ink;  // at 20 dpi
  } cases[] = {
      {300, 300, {0, 0, 300, 900}, 200, 33, {0, 0, 20, 60}},
      {600, 300, {0, 0, 600, 300}, 200, 100, {0, 0, 20, 20}},
      {300, 300, {300, 600, 600, 900}, 200, 100, {20, 40, 40, 60}},
  };
  for (const auto& c : cases) {
    const std::string pdf = Draw(FormatOfMedia(kA4, c.xdpi, c.ydpi), *picture, {c.rect});
    const auto images = ListPdfImages(pdf);
    ASSERT_EQ(images.size(), 1u);
    // rect.right is streamed only to tell the cases apart in a failure.
    EXPECT_EQ(images[0].xppi, c.xppi) << c.rect.right;
    EXPECT_EQ(images[0].yppi, c.yppi) << c.rect.right;
    EXPECT_TRUE(RenderedPage(pdf, 20).InkBoxIs(c.ink)) << c.rect.right;
  }
}

TEST_F(PdfPageTest, PointZeroIsTheTopLeftCornerOfThePrintableArea) {
  auto picture = Load("black.png", PictureBytes("png", 10, 10, 0x000000));
  // One inch at the left, two at the top.
  const std::string pdf = Draw(FormatOfMedia({21000, 29700, 2540, 5080, 0, 0}, 300, 300), *picture, {{0, 0, 300, 300}});
  EXPECT_TRUE(RenderedPage(pdf, 20).InkBoxIs((std::vector<int>{20, 40, 40, 60})));
}

TEST_F(PdfPageTest, AReversedPageIsTurnedHalfRoundOnTheSheet) {
  auto picture = Load("black.png", PictureBytes("png", 10, 10, 0x000000));
  PageFormat format = FormatOfMedia(kA4, 300, 300);
  format.turned = true;
  const RenderedPage page(Draw(format, *picture, {{0, 0, 300, 300}}), 20);
  // A 1-inch square drawn at the top left ends up as the 20-pixel square in the bottom-right
  // corner of the render.
  EXPECT_TRUE(page.InkBoxIs({page.width() - 20, page.height() - 20, page.width(), page.height()}));
}

TEST_F(PdfPageTest, ARectangleWithoutAreaDrawsNothing) {
  auto picture = Load("black.png", PictureBytes("png", 10, 10, 0x000000));
  const std::string pdf =
      Draw(FormatOfMedia(kA4, 300, 300), *picture, {{0, 0, 0, 300}, {0, 0, 300, 0}, {0, 0, 0, 0}, {0, 0, -300, 300}});
  EXPECT_EQ(ReadPdfInfo(pdf).pages, 1);
  EXPECT_TRUE(ListPdfImages(pdf).empty());
}

TEST_F(PdfPageTest, ARectangleFarLargerThanThePageIsDrawnCutOffByThePage) {
  auto picture = Load("black.png", PictureBytes("png", 10, 10, 0x000000));
  // Sides run from 9000 dots (30 inches) up to INT32_MAX. Each must still give a document of one
  // page.
  for (int32_t side : {9000, 3000000, INT32_MAX}) {
    const std::string pdf = Draw(FormatOfMedia(kA4, 300, 300), *picture, {{0, 0, side, side}});
    EXPECT_EQ(ReadPdfInfo(pdf).pages, 1) << side;
  }
}

TEST_F(PdfPageTest, AJpegIsEmbeddedWithItsOwnBytesAtItsFullSize) {
  const std::string jpeg = JpegPhotoBytes(801, 600);
  auto picture = Load("photo.jpg", jpeg);
  const std::string pdf = Draw(FormatOfMedia(kA4, 300, 300), *picture, {{0, 0, 801, 600}});
  const auto images = ListPdfImages(pdf);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].encoding, "jpeg");
  EXPECT_EQ(images[0].width, 801);
  EXPECT_EQ(images[0].height, 600);
  // 801 dots at 300 dpi hold 801 pixels, hence 300 ppi.
  EXPECT_EQ(images[0].xppi, 300);
  EXPECT_EQ(ExtractPdfImages(pdf), std::vector<std::string>{jpeg});
  // The whole document stays within 4 KiB of the JPEG, so the pixels are not embedded a second
  // time beside it.
  EXPECT_LT(pdf.size(), jpeg.size() + 4096);
}

// What follows a JPEG's image in its file never reaches the printer: the
// PDF embeds the bytes up to the EOI that ends the image, found by walking
// the segments (an EXIF thumbnail has an FF D9 of its own).
TEST_F(PdfPageTest, AJpegIsEmbeddedUpToTheEndOfItsImageAndNoFurther) {
  const struct {
    std::string name;
    std::string image;
    std::string after;
  } cases[] = {
      {"zeros.jpg", JpegPhotoBytes(20, 10), std::string(size_t{4} << 20, '\0')},
      {"thumbnail.jpg", JpegWithThumbnail(20, 10), std::string(1000, '\0')},
      {"restarts.jpg", RestartMarkedJpeg(), "\xff\xd9 and a second image"},
      {"second.jpg", JpegPhotoBytes(20, 10), JpegPhotoBytes(40, 30)},
  };
  for (const auto& c : cases) {
    auto picture = Load(c.name, c.image + c.after);
    const std::string pdf = Draw(FormatOfMedia(kA4, 300, 300), *picture, {{0, 0, 300, 300}});
    EXPECT_EQ(ExtractPdfImages(pdf), std::vector<std::string>{c.image}) << c.name;
    EXPECT_LT(pdf.size(), c.image.size() + 4096) << c.name;
  }
}

TEST_F(PdfPageTest, APictureFromElsewhereIsRefused) {
  // A Picture that did not come from the pixbuf loader; StretchDraw refuses it with EPrinter.
  struct Foreign : Picture {
    int32_t Width() const override { return 1; }
    int32_t Height() const override { return 1; }
  } foreign;
  PdfPage page(FormatOfMedia(kA4, 300, 300), [](const unsigned char*, size_t) { return true; });
  EXPECT_THROW(page.StretchDraw({0, 0, 10, 10}, foreign), EPrinter);
}

TEST_F(PdfPageTest, AWriterThatFailsEndsTheDocumentWithCairosWord) {
  auto picture = Load("black.png", PictureBytes("png", 10, 10, 0x000000));
  size_t calls = 0;
  // The first two writes succeed and every later one returns false.
  PdfPage page(FormatOfMedia(kA4, 300, 300), [&](const unsigned char*, size_t) { return ++calls < 3; });
  page.StretchDraw({0, 0, 10, 10}, *picture);
  EXPECT_NE(page.Finish(), "");
}

// What the writer throws stops the document and comes out of the call that
// made cairo write, not through cairo, whichever of the document's writes
// throws; cairo is left in a state it can end from.
TEST_F(PdfPageTest, WhatTheWriterThrowsReachesTheCaller) {
  auto picture = Load("black.png", PictureBytes("png", 10, 10, 0x000000));
  const std::function<void()> throwers[] = {[] { throw std::bad_alloc(); }, [] { throw EInOutError("disk full"); }};
  const std::string names[] = {"std::bad_alloc", "disk full"};
  // A first document counts the writes it takes, so the loop below can make each one in turn
  // throw.
  size_t writes = 0;
  {
    PdfPage page(FormatOfMedia(kA4, 300, 300), [&](const unsigned char*, size_t) {
      ++writes;
      return true;
    });
    page.StretchDraw({0, 0, 10, 10}, *picture);
    ASSERT_EQ(page.Finish(), "");
  }
  ASSERT_GT(writes, 3u);
  for (size_t kind = 0; kind < 2; ++kind) {
    for (size_t failingCall = 1; failingCall <= writes; ++failingCall) {
      size_t calls = 0;
      std::string thrown = "nothing";
      try {
        PdfPage page(FormatOfMedia(kA4, 300, 300), [&](const unsigned char*, size_t) {
          // Only the call numbered failingCall throws, once per document, with the kind of
          // exception chosen by `kind`.
          if (++calls == failingCall) throwers[kind]();
          return true;
        });
        page.StretchDraw({0, 0, 10, 10}, *picture);
        page.Finish();
      } catch (const std::bad_alloc& e) {
        thrown = e.what();
      } catch (const EInOutError& e) {
        thrown = e.what();
      }
      EXPECT_EQ(thrown, names[kind]) << "failing at write " << failingCall;
      // Exactly failingCall calls mean nothing was written after the throw, neither while the
      // exception passed out nor when the page was destroyed.
      EXPECT_EQ(calls, failingCall) << "the writer is not called again";
    }
  }
}

}  // namespace
}  // namespace zelt::testing
