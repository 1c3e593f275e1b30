#include "mainform/image_printing.h"

#include <array>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

#include "mainform/path_parts.h"
#include "platform/exceptions.h"

namespace zelt {
namespace {

constexpr std::array<std::string_view, 10> kImageExtensions = {
    ".bmp", ".xpm", ".ico", ".jpg", ".jpeg", ".png", ".pnm", ".pbm", ".pgm", ".ppm"};

constexpr std::string_view kWidthKey = "PW=";
constexpr std::string_view kHeightKey = "PH=";

// A size in inches as the file name writes it, always with "." as the decimal
// point: from_chars reads no locale, so a user's comma locale changes nothing.
long double SizeValue(const std::string& sizeText, std::string_view key, const std::string& fileName) {
  long double value = 0;
  const char* end = sizeText.data() + sizeText.size();
  const auto result = std::from_chars(sizeText.data(), end, value);
  if (result.ec != std::errc() || result.ptr != end)
    throw EConvertError("The picture size \"" + sizeText + "\" after \"" + std::string(key) + "\" in the file name \"" +
                        fileName + "\" is not a number.");
  return value;
}

// Dots for a size in inches: the product in extended precision, rounded once,
// halves to even. A count beyond 32 bits counts as no size at all.
int32_t RequestedDots(long double inches, int32_t dotsPerInch) {
  const long double dots = roundevenl(inches * static_cast<long double>(dotsPerInch));
  if (!(dots >= std::numeric_limits<int32_t>::min() && dots <= std::numeric_limits<int32_t>::max())) return 0;
  return static_cast<int32_t>(dots);
}

// Halves to even; a side that comes out as no number (a picture of no pixels
// scaled by an infinite factor) is drawn with length 0.
int32_t RoundedSide(double value) {
  const double rounded = roundeven(value);
  if (!(rounded >= std::numeric_limits<int32_t>::min() && rounded <= std::numeric_limits<int32_t>::max())) return 0;
  return static_cast<int32_t>(rounded);
}

struct RequestedSize {
  int32_t width = 0;
  int32_t height = 0;
};

// The height key counts only once the width key has given a size.
RequestedSize RequestedSizeOf(const std::string& fileName, Printer& printer) {
  RequestedSize size;
  const std::string widthText = CollectSizeText(fileName, kWidthKey);
  if (widthText.empty()) return size;
  size.width = RequestedDots(SizeValue(widthText, kWidthKey, fileName), printer.XDPI());
  const std::string heightText = CollectSizeText(fileName, kHeightKey);
  if (!heightText.empty()) size.height = RequestedDots(SizeValue(heightText, kHeightKey, fileName), printer.YDPI());
  return size;
}

// The whole picture on the page with its proportions, in the top-left corner.
Rect FittedRect(const Picture& picture, Printer& printer) {
  const double sx = static_cast<double>(printer.PageWidth()) / picture.Width();
  const double sy = static_cast<double>(printer.PageHeight()) / picture.Height();
  const double scale = sx > sy ? sy : sx;
  return Rect{0, 0, RoundedSide(picture.Width() * scale), RoundedSide(picture.Height() * scale)};
}

void DrawPicture(const Picture& picture, const RequestedSize& size, Printer& printer) {
  const Rect rect = size.width < 1 || size.height < 1 ? FittedRect(picture, printer)
                                                      : Rect{0, 0, size.width, size.height};
  printer.GetCanvas().StretchDraw(rect, picture);
}

// A failure of the printer object says which picture it was printing; most
// of its messages name the document already, the canvas's own do not.
[[noreturn]] void RethrowNamingTheFile(std::exception_ptr failure, const std::string& fileName) {
  try {
    std::rethrow_exception(failure);
  } catch (const EPrinter& e) {
    const std::string message = e.what();
    if (message.find("\"" + fileName + "\"") != std::string::npos) throw;
    throw EPrinter("The picture \"" + fileName + "\" could not be printed: " + message, e.Reason());
  }
}

}  // namespace

bool IsImageExtension(std::string_view extension) {
  for (std::string_view entry : kImageExtensions)
    if (entry == extension) return true;
  return false;
}

std::string CollectSizeText(std::string_view fileName, std::string_view key) {
  std::string text;
  const size_t found = fileName.find(key);
  if (found == std::string_view::npos) return text;
  bool hasPoint = false;
  for (char c : fileName.substr(found + key.size())) {
    if (c >= '0' && c <= '9') {
      text += c;
    } else if (c == '.' && !hasPoint) {
      text += c;
      hasPoint = true;
    } else {
      break;
    }
  }
  return text;
}

void PrintImageFile(const std::string& path, Printer& printer, PictureLoader& pictures) {
  const std::unique_ptr<Picture> picture = pictures.LoadFromFile(path);
  const std::string fileName = ExtractFileName(path);
  const RequestedSize size = RequestedSizeOf(fileName, printer);

  printer.SetTitle(fileName);
  // The document is ended, never aborted, whatever happened after the title:
  // what was drawn still reaches the printing system, and the first failure
  // is the one the caller sees.
  std::exception_ptr failure;
  try {
    printer.BeginDoc();
    DrawPicture(*picture, size, printer);
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    printer.EndDoc();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) RethrowNamingTheFile(failure, fileName);
}

}  // namespace zelt
