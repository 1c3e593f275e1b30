#pragma once
// A locale that Debian does not install, built for a test.
#include <string>

#include "tests/support/doubles.h"

namespace zelt::testing {

// Builds "LANGUAGE_TERRITORY.UTF-8" with localedef (package locales) into a
// folder of the object's own and names that folder in LOCPATH for the
// object's life; glibc looks there on every newlocale and setlocale. Only
// that folder's locales and the built-in "C" and "POSIX" can be used then.
class BuiltUtf8Locale {
 public:
  explicit BuiltUtf8Locale(const std::string& languageTerritory);
  const std::string& Name() const { return name_; }
  // Why the locale could not be built, or "" when it was.
  const std::string& Failure() const { return failure_; }

 private:
  TempDir dir_;
  std::string name_;
  std::string failure_;
  ScopedEnv path_{"LOCPATH", dir_.path().c_str()};
};

}  // namespace zelt::testing
