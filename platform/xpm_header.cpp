#include "platform/xpm_header.h"

#include <cctype>
#include <charconv>

namespace zelt {

namespace {

// Where `wanted` stands from `at` on, passing over C comments; npos when the
// text ends first.
size_t SeekChar(std::string_view text, size_t at, char wanted) {
  while (at < text.size()) {
    if (text[at] == wanted) return at;
    if (text.compare(at, 2, "/*") == 0) {
      const size_t end = text.find("*/", at + 2);
      if (end == std::string_view::npos) return std::string_view::npos;
      at = end + 2;
      continue;
    }
    ++at;
  }
  return std::string_view::npos;
}

// A number as the reader's scanf reads it: blanks first, then an optional
// sign and digits.
std::optional<int64_t> ReadNumber(std::string_view text, size_t& at) {
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  if (at < text.size() && text[at] == '+') ++at;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
  if (error != std::errc()) return std::nullopt;
  at = static_cast<size_t>(end - text.data());
  return value;
}

}  // namespace

std::optional<XpmSize> XpmDeclaredSize(std::string_view text) {
  const size_t keyword = text.find("XPM");
  if (keyword == std::string_view::npos) return std::nullopt;
  const size_t brace = SeekChar(text, keyword + 3, '{');
  if (brace == std::string_view::npos) return std::nullopt;
  const size_t open = SeekChar(text, brace + 1, '"');
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view values = text.substr(open + 1, close - open - 1);
  size_t at = 0;
  const std::optional<int64_t> width = ReadNumber(values, at);
  const std::optional<int64_t> height = width ? ReadNumber(values, at) : std::nullopt;
  if (!height) return std::nullopt;
  return XpmSize{*width, *height};
}

}  // namespace zelt
