#pragma once
// The proxy settings in the user's settings file.
#include <string>

namespace zelt {

inline constexpr char kSettingsFileName[] = "zelt.config";

// Reads (empty value), deletes ("delete") or writes one proxy setting.
std::string AccessSetting(const std::string& key, const std::string& value);
// The settings file's path as worked out for this call.
std::string SettingsFilePath();

}  // namespace zelt
