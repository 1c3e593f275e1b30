#pragma once
// Switches the process's locale for the life of an object.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "tests/support/doubles.h"

namespace zelt::testing {

class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : old_(std::setlocale(LC_ALL, nullptr)) {
    if (!std::setlocale(LC_ALL, name)) ADD_FAILURE() << "locale " << name << " is not available";
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, old_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;

 private:
  std::string old_;
};

// A locale whose character set is not UTF-8: en_US in ISO-8859-1, built for
// the test with localedef (package locales), since Debian installs none.
// glibc looks at LOCPATH on every setlocale.
class ScopedLatin1Locale {
 public:
  ScopedLatin1Locale() : locale_(Build(dir_)) {}

 private:
  static const char* Build(const TempDir& dir) {
    const std::string command = "localedef -i en_US -f ISO-8859-1 '" + (dir / "en_US.ISO-8859-1") + "' 2>&1";
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "localedef could not build en_US.ISO-8859-1";
    return "en_US.ISO-8859-1";
  }

  TempDir dir_;
  ScopedEnv path_{"LOCPATH", dir_.path().c_str()};
  ScopedLocale locale_;
};

}  // namespace zelt::testing
