#pragma once
// The program's texts are bytes in the character set of the user's locale;
// GTK and the settings file take UTF-8. These are the only conversions
// between the two.
#include <optional>
#include <string>
#include <string_view>

namespace zelt {

// The text in UTF-8, or nothing when its bytes are not text in the locale's
// character set.
std::optional<std::string> LocaleToUtf8(std::string_view text);

// The UTF-8 text in the locale's character set, or nothing when it is not
// valid UTF-8 or holds a character that the character set lacks.
std::optional<std::string> Utf8ToLocale(std::string_view text);

// The name of the locale's character set, such as "UTF-8" or "ISO-8859-1".
std::string LocaleCharset();

}  // namespace zelt
