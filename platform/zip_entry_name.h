#pragma once
// Which names of archive entries may be extracted.
#include <string_view>

namespace zelt {

// False for a name that would not land inside the extraction folder: empty,
// absolute ("/" or "\" first), holding a NUL byte, with a ".." component
// ("/" and "\" both separate components: archives made on other systems use
// either), or naming nothing but the folder itself ("", "./"). A pure test of
// the text; it touches no file.
bool IsSafeZipEntryName(std::string_view name);

}  // namespace zelt
