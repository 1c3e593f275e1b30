#pragma once
// Which names of archive entries may be extracted.
#include <string_view>

namespace zelt {

// False for a name that would leave the extraction folder: absolute, or with
// a ".." component.
bool IsSafeZipEntryName(std::string_view name);

}  // namespace zelt
