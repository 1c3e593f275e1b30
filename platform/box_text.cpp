#include "platform/box_text.h"

#include <glib.h>

namespace zelt {

std::string ShortenedForBox(const std::string& utf8) {
  // Bytes count at least as many as characters: a short text needs no walk.
  if (utf8.size() <= kMaxBoxTextCharacters) return utf8;
  const char* begin = utf8.data();
  const char* end = begin + utf8.size();
  const char* at = begin;
  for (size_t characters = 0; characters < kMaxBoxTextCharacters; ++characters) {
    if (at == end) return utf8;
    at = g_utf8_next_char(at);
  }
  if (at == end) return utf8;
  return std::string(begin, at) + "\xE2\x80\xA6";
}

}  // namespace zelt
