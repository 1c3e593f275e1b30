#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>

#include "mainform/identity.h"
#include "mainform/settings.h"
#include "mainform/trailing_separator.h"
#include "platform/exceptions.h"
#include "platform/xml_config.h"

namespace zelt {

namespace {

constexpr char kDeleteValue[] = "delete";

// The user's configuration folder, ending in a separator.
std::string ConfigurationBase() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return WithTrailingSeparator(xdg);
  const char* home = std::getenv("HOME");
  if (home && *home) return WithTrailingSeparator(home) + ".config/";
  return ".config/";
}

std::string SettingsFolder() { return ConfigurationBase() + kApplicationTitle + "/"; }

// One level only. A folder that cannot be made shows up later, when a change
// cannot create the file.
void CreateSettingsFolder() { mkdir(SettingsFolder().c_str(), 0777); }

std::string LocaleCharset() {
  const char* charset = nullptr;
  g_get_charset(&charset);
  return charset ? charset : "";
}

// Bytes that are not text in the locale's character set are refused rather
// than stored as something else, which would change a password unseen.
std::string LocaleToUtf8(const std::string& text, const std::string& key) {
  gsize written = 0;
  gchar* converted = g_locale_to_utf8(text.data(), static_cast<gssize>(text.size()), nullptr, &written, nullptr);
  if (!converted)
    throw EXMLConfigError("The value for the setting \"" + key +
                          "\" is not valid text in the character set of the locale (" + LocaleCharset() + ").");
  std::string result(converted, written);
  g_free(converted);
  return result;
}

std::string Utf8ToLocale(const std::string& text, const std::string& key) {
  gsize written = 0;
  gchar* converted = g_locale_from_utf8(text.data(), static_cast<gssize>(text.size()), nullptr, &written, nullptr);
  if (!converted)
    throw EXMLConfigError("The stored value of the setting \"" + key +
                          "\" cannot be shown in the character set of the locale (" + LocaleCharset() + ").");
  std::string result(converted, written);
  g_free(converted);
  return result;
}

}  // namespace

std::string SettingsFilePath() { return SettingsFolder() + kSettingsFileName; }

// Every call starts from the file on disk and leaves its change there before
// it returns; nothing is kept between calls.
std::string AccessSetting(const std::string& key, const std::string& value) {
  std::string result;
  CreateSettingsFolder();
  XmlConfig config;
  config.SetFilename(SettingsFilePath());
  const std::string storedKey = LocaleToUtf8(key, key);
  if (value.empty()) {
    result = Utf8ToLocale(config.GetValue(storedKey, ""), key);
  } else if (value == kDeleteValue) {
    config.DeleteValue(storedKey);
  } else {
    config.SetValue(storedKey, LocaleToUtf8(value, key));
  }
  config.Flush();
  return result;
}

}  // namespace zelt
