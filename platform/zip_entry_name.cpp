#include "platform/zip_entry_name.h"

namespace zelt {

bool IsSafeZipEntryName(std::string_view) { return false; }

}  // namespace zelt
