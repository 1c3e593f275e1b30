#include <fcntl.h>

#include <cstdlib>
#include <optional>

#include "mainform/identity.h"
#include "mainform/settings.h"
#include "mainform/trailing_separator.h"
#include "platform/exceptions.h"
#include "platform/locale_text.h"
#include "platform/private_entry.h"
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
// cannot create the file. It holds the proxy password: one that this call
// makes is the user's alone, and one that exists is left as it is.
void CreateSettingsFolder() {
  std::string folder = SettingsFolder();
  folder.pop_back();
  MakePrivateFolder(AT_FDCWD, folder);
}

constexpr char kProxyHostKey[] = "ProxyHost";
constexpr char kProxyUserKey[] = "ProxyUser";
constexpr char kProxyPassKey[] = "ProxyPass";

// A link may point the proxy elsewhere; the name and password stored for the
// user's own proxy must not go with it to a proxy the link chose. The host
// stays the same only when its stored bytes do; storing the first host keeps
// what was stored before it. `newHost` is absent for a delete.
void ForgetCredentialsOfAnotherHost(XmlConfig& config, const std::optional<std::string>& newHost) {
  const std::string stored = config.GetValue(kProxyHostKey, "");
  if (stored.empty() || stored == newHost) return;
  config.DeleteValue(kProxyUserKey);
  config.DeleteValue(kProxyPassKey);
}

// Bytes that are not text in the locale's character set are refused rather
// than stored as something else, which would change a password unseen.
std::string ToStoredText(const std::string& text, const std::string& key) {
  std::optional<std::string> stored = LocaleToUtf8(text);
  if (!stored)
    throw EXMLConfigError("The value for the setting \"" + key +
                          "\" is not valid text in the character set of the locale (" + LocaleCharset() + ").");
  return *stored;
}

// A stored value that the locale cannot show (written in another locale, or
// by hand) is handed on as its stored bytes: refusing it would fail every
// request that reads the settings until the file is mended.
std::string FromStoredText(const std::string& stored) { return Utf8ToLocale(stored).value_or(stored); }

}  // namespace

std::string SettingsFilePath() { return SettingsFolder() + kSettingsFileName; }

// Every call starts from the file on disk and leaves its change there before
// it returns; nothing is kept between calls.
std::string AccessSetting(const std::string& key, const std::string& value) {
  std::string result;
  CreateSettingsFolder();
  XmlConfig config;
  config.SetFilename(SettingsFilePath());
  const std::string storedKey = ToStoredText(key, key);
  if (value.empty()) {
    result = FromStoredText(config.GetValue(storedKey, ""));
  } else if (value == kDeleteValue) {
    if (storedKey == kProxyHostKey) ForgetCredentialsOfAnotherHost(config, std::nullopt);
    config.DeleteValue(storedKey);
  } else {
    const std::string storedValue = ToStoredText(value, key);
    if (storedKey == kProxyHostKey) ForgetCredentialsOfAnotherHost(config, storedValue);
    config.SetValue(storedKey, storedValue);
  }
  config.Flush();
  return result;
}

}  // namespace zelt
