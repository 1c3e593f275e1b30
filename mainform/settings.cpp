#include "mainform/mainform.h"

namespace zelt {

std::string SettingsFilePath() { return ""; }
std::string AccessSetting(const std::string&, const std::string&) { return ""; }

}  // namespace zelt
