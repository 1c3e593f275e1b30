#pragma once
// What poppler's command-line tools read from a PDF, for tests of printed
// documents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelt::testing {

struct PdfInfo {
  int pages = 0;
  double width = 0;  // of the first page, in points
  double height = 0;

  // The first page's size, each side within a hundredth of a point.
  ::testing::AssertionResult SizeIs(double expectedWidth, double expectedHeight) const;
};

struct PdfImage {
  int width = 0;  // pixels
  int height = 0;
  int xppi = 0;  // pixels per inch as drawn on the page
  int yppi = 0;
  std::string encoding;  // "jpeg", "image", ...
};

// The PDF is given as its bytes; each call writes it to a file of its own.
PdfInfo ReadPdfInfo(const std::string& pdf);
std::vector<PdfImage> ListPdfImages(const std::string& pdf);
// The embedded images as pdfimages -all extracts them (a JPEG as its bytes).
std::vector<std::string> ExtractPdfImages(const std::string& pdf);

// The first page rendered at `dpi`, as rows of RGB pixels.
class RenderedPage {
 public:
  RenderedPage(const std::string& pdf, int dpi);
  int width() const { return width_; }
  int height() const { return height_; }
  // 0 black to 255 white: the mean of the pixel's three channels.
  int Brightness(int x, int y) const;
  // The smallest box holding every pixel darker than `threshold`, as
  // left, top, right, bottom (exclusive); all -1 for a blank page.
  std::vector<int> InkBox(int threshold = 128) const;
  // The ink box, each side within one pixel of the one given: a renderer
  // may darken the pixel that an edge only touches.
  ::testing::AssertionResult InkBoxIs(const std::vector<int>& expected) const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::string rgb_;
};

}  // namespace zelt::testing
