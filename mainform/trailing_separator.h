#pragma once
// Folders named by the environment (the temporary folder, the user's
// configuration folder) may be written with either separator at the end.
#include <string>

namespace zelt {

// The folder with "/" appended, unless it already ends in "/" or "\".
std::string WithTrailingSeparator(std::string folder);

}  // namespace zelt
