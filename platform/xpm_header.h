#pragma once
// The size an XPM file declares. gdk-pixbuf's XPM reader takes the whole file
// before it tells the size, and decodes it at once; the size is read here
// first, so that a picture too large is refused before its pixels are made.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zelt {

struct XpmSize {
  int64_t width = 0;
  int64_t height = 0;
};

// The width and height of the first string after "XPM" and "{", found as the
// reader finds it (C comments passed over); none when the text does not hold
// the whole string or it starts with no two numbers.
std::optional<XpmSize> XpmDeclaredSize(std::string_view text);

}  // namespace zelt
