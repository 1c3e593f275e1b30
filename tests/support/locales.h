#pragma once
// Locales that tests switch to, made on the machine when missing.
#include <string>

namespace zelt::testing {

// Makes the locale "LANGUAGE_TERRITORY.UTF-8" usable (localedef, which needs
// root and the package locales). Returns why it cannot be, or "" when it is.
std::string EnsureUtf8Locale(const std::string& languageTerritory);

}  // namespace zelt::testing
