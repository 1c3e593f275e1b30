#pragma once
// Which names of archive entries may be extracted.
#include <string_view>

namespace zelt {

// False for a name that would not land inside the extraction folder: empty,
// absolute ("/" or "\" first), holding a NUL byte, or with a ".." component
// ("/" and "\" both separate components: archives made on other systems use
// either). A name that stands for the folder itself ("./") is safe; see
// NamesOnlyTheFolder. A pure test of the text; it touches no file.
bool IsSafeZipEntryName(std::string_view name);

// True for a safe name made only of "." components and separators ("./",
// ".", "./."): archivers that are given a folder as "." write such an entry
// for the folder itself, and it has nothing to extract.
bool NamesOnlyTheFolder(std::string_view name);

}  // namespace zelt
