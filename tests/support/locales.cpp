#include "tests/support/locales.h"

#include <locale.h>

#include <cstdlib>

#include "platform/shell.h"

namespace zelt::testing {

BuiltUtf8Locale::BuiltUtf8Locale(const std::string& languageTerritory) : name_(languageTerritory + ".UTF-8") {
  // localedef may end with a warning status and still have built the locale.
  const std::string command = "localedef -i " + ShellArg(languageTerritory) + " -f UTF-8 " + ShellArg(dir_ / name_) +
                              " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  locale_t built = newlocale(LC_ALL_MASK, name_.c_str(), nullptr);
  if (built) freelocale(built);
  else failure_ = "localedef could not build " + name_ + " (status " + std::to_string(status) + ")";
}

}  // namespace zelt::testing
