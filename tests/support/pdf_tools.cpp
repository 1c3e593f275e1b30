/*
 * Reads facts about a PDF for tests by writing its bytes to a fresh TempDir and running poppler's
 * command-line tools on that copy: pdfinfo for the page count and size, pdfimages for the image
 * list and the extracted images, and pdftoppm for a rendered first page. Each function owns its
 * TempDir, so calls never share files. Run gathers a tool's output and records a non-fatal test
 * failure when the tool exits non-zero, and parsing then goes on with whatever text came back.
 * RenderedPage loads the PNG once into a packed RGB string that Brightness, InkBox and InkBoxIs
 * read.
 */
#include "tests/support/pdf_tools.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>

#include "platform/shell.h"
#include "tests/support/doubles.h"

namespace zelt::testing {

namespace {

// Stderr is merged into the output so that a failing tool's message appears in the failure. If
// popen itself fails, an empty string comes back and no failure is recorded.
std::string Run(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // pclose returns the command's wait status, so any non-zero status, including death by a signal,
  // adds a failure that names the command and shows its output. The output is returned all the
  // same.
  EXPECT_EQ(pclose(pipe), 0) << command << ":\n" << output;
  return output;
}

}  // namespace

// A field stays 0 when pdfinfo prints no matching line, for example for a file it cannot read.
PdfInfo ReadPdfInfo(const std::string& pdf) {
  TempDir dir;
  WriteFile(dir / "doc.pdf", pdf);
  const std::string text = Run("pdfinfo " + ShellArg(dir / "doc.pdf"));
  PdfInfo info;
  std::smatch m;
  // A line such as "Pages:          3" gives pages 3.
  if (std::regex_search(text, m, std::regex("Pages:\\s+(\\d+)"))) info.pages = std::stoi(m[1]);
  // Only the first "Page size" line is matched, so the size is that of the first page. "Page size:
  // 595.276 x 841.89 pts (A4)" gives width 595.276 and height 841.89.
  if (std::regex_search(text, m, std::regex("Page size:\\s+([0-9.]+) x ([0-9.]+) pts"))) {
    info.width = std::stod(m[1]);
    info.height = std::stod(m[2]);
  }
  return info;
}

// Each row of pdfimages -list is parsed. The header and separator lines, and any row that does not
// fit kRow, are skipped.
std::vector<PdfImage> ListPdfImages(const std::string& pdf) {
  TempDir dir;
  WriteFile(dir / "doc.pdf", pdf);
  std::istringstream lines(Run("pdfimages -list " + ShellArg(dir / "doc.pdf")));
  std::vector<PdfImage> images;
  std::string line;
  // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
  static const std::regex kRow(
      "\\s*\\d+\\s+\\d+\\s+\\w+\\s+(\\d+)\\s+(\\d+)\\s+\\S+\\s+\\d+\\s+\\d+\\s+(\\S+)\\s+\\S+\\s+\\d+\\s+\\d+\\s+(\\d+)\\s+(\\d+).*");
  // kRow captures width, height, enc, x-ppi and y-ppi as groups 1 to 5. The brace list puts groups
  // 4 and 5 before group 3 to follow PdfImage's field order: width, height, xppi, yppi, encoding.
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, kRow))
      images.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[4]), std::stoi(m[5]), m[3]});
  }
  return images;
}

// pdfimages writes its files beside doc.pdf under the prefix "image". Only names starting with
// "image" are read, which leaves doc.pdf out.
std::vector<std::string> ExtractPdfImages(const std::string& pdf) {
  TempDir dir;
  WriteFile(dir / "doc.pdf", pdf);
  Run("pdfimages -all " + ShellArg(dir / "doc.pdf") + " " + ShellArg(dir / "image"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (entry.path().filename().string().rfind("image", 0) == 0) names.push_back(entry.path().string());
  // Directory iteration order is unspecified, so the names are sorted to give a stable order.
  std::sort(names.begin(), names.end());
  std::vector<std::string> images;
  for (const auto& name : names) images.push_back(ReadFile(name));
  return images;
}

// -singlefile renders only the first page and writes page.png without a page-number suffix. When
// the PNG cannot be loaded, a failure is added and the object stays 0 x 0 with no pixels.
RenderedPage::RenderedPage(const std::string& pdf, int dpi) {
  TempDir dir;
  WriteFile(dir / "doc.pdf", pdf);
  Run("pdftoppm -r " + std::to_string(dpi) + " -png -singlefile " + ShellArg(dir / "doc.pdf") + " " +
      ShellArg(dir / "page"));
  GError* error = nullptr;
  GdkPixbuf* page = gdk_pixbuf_new_from_file((dir / "page.png").c_str(), &error);
  if (!page) {
    ADD_FAILURE() << "no rendered page: " << (error ? error->message : "");
    if (error) g_error_free(error);
    return;
  }
  width_ = gdk_pixbuf_get_width(page);
  height_ = gdk_pixbuf_get_height(page);
  const int channels = gdk_pixbuf_get_n_channels(page);
  const int stride = gdk_pixbuf_get_rowstride(page);
  const guint8* pixels = gdk_pixbuf_read_pixels(page);
  // The copy goes pixel by pixel, taking 3 bytes at each pixel's start. This drops the stride's
  // row padding and any fourth channel, so rgb_ holds exactly width_ * height_ * 3 bytes.
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x)
      rgb_.append(reinterpret_cast<const char*>(pixels + y * stride + x * channels), 3);
  g_object_unref(page);
}

// The pixel at (x, y) starts at byte (y * width + x) * 3. Integer division rounds down, so
// 255,255,255 gives 255 and 0,0,2 gives 0.
int RenderedPage::Brightness(int x, int y) const {
  const auto* p = reinterpret_cast<const unsigned char*>(rgb_.data()) + (static_cast<size_t>(y) * width_ + x) * 3;
  return (p[0] + p[1] + p[2]) / 3;
}

// Every pixel is scanned, and a pixel counts as ink only when its brightness is below threshold.
// At the default of 128, a grey of exactly 128 is not ink. Right and bottom are one past the last
// inked column and row, so a single inked pixel at (5, 7) gives 5,7,6,8.
std::vector<int> RenderedPage::InkBox(int threshold) const {
  std::vector<int> box{-1, -1, -1, -1};
  for (int y = 0; y < height_; ++y)
    for (int x = 0; x < width_; ++x) {
      if (Brightness(x, y) >= threshold) continue;
      if (box[0] < 0) box = {x, y, x + 1, y + 1};
      box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x + 1), std::max(box[3], y + 1)};
    }
  return box;
}

::testing::AssertionResult PdfInfo::SizeIs(double expectedWidth, double expectedHeight) const {
  // Each side may differ by up to 0.01 point. A page of 595.276 passes against an expected 595.28.
  if (std::abs(width - expectedWidth) <= 0.01 && std::abs(height - expectedHeight) <= 0.01)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "page of " << width << " x " << height << " points, expected "
                                       << expectedWidth << " x " << expectedHeight;
}

::testing::AssertionResult RenderedPage::InkBoxIs(const std::vector<int>& expected) const {
  // A box of another length than expected fails at once. Otherwise each side may be off by one, so
  // 10,20,31,40 matches an expected 10,20,30,40.
  const std::vector<int> box = InkBox();
  bool near = box.size() == expected.size();
  for (size_t i = 0; near && i < box.size(); ++i) near = std::abs(box[i] - expected[i]) <= 1;
  if (near) return ::testing::AssertionSuccess();
  auto text = [](const std::vector<int>& v) {
    std::string s;
    // Joins the numbers with commas, giving -1,-1,-1,-1 for a blank page.
    for (int n : v) s += (s.empty() ? "" : ",") + std::to_string(n);
    return s;
  };
  return ::testing::AssertionFailure() << "ink at " << text(box) << ", expected " << text(expected);
}

}  // namespace zelt::testing
