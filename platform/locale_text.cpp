/*
 * Converts text between the locale's character set and UTF-8 through GLib, giving nothing when
 * GLib refuses the bytes, and names the locale's character set.
 */
#include "platform/locale_text.h"

#include <glib.h>

namespace zelt {
namespace {

using Conversion = gchar* (*)(const gchar*, gssize, gsize*, gsize*, GError**);

std::optional<std::string> Convert(Conversion convert, std::string_view text) {
  gsize written = 0;
  gchar* converted = convert(text.data(), static_cast<gssize>(text.size()), nullptr, &written, nullptr);
  if (!converted) return std::nullopt;
  // Built from the written count rather than as a C string, so NUL bytes inside the text survive.
  std::string result(converted, written);
  g_free(converted);
  return result;
}

}  // namespace

std::optional<std::string> LocaleToUtf8(std::string_view text) { return Convert(g_locale_to_utf8, text); }

std::optional<std::string> Utf8ToLocale(std::string_view text) { return Convert(g_locale_from_utf8, text); }

std::string LocaleCharset() {
  const char* charset = nullptr;
  g_get_charset(&charset);
  return charset ? charset : "";
}

}  // namespace zelt
