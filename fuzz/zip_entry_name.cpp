// The names of archive entries that may be extracted. A name passed as safe
// stays inside the extraction folder: it is not absolute and no component of
// it is "..", also as the file system would read it, up to its first NUL.
#include <string>

#include "fuzz/check.h"
#include "platform/zip_entry_name.h"

namespace zelt::fuzz {
namespace {

bool LeavesTheFolder(std::string_view path) {
  if (!path.empty() && path.front() == '/') return true;
  for (size_t start = 0;;) {
    const size_t end = path.find('/', start);
    if (path.substr(start, end - start) == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

void CheckName(std::string_view name) {
  if (!IsSafeZipEntryName(name)) return;
  FUZZ_CHECK(!LeavesTheFolder(name));
  FUZZ_CHECK(!LeavesTheFolder(name.substr(0, name.find('\0'))));
}

}  // namespace
}  // namespace zelt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zelt::fuzz::CheckName(zelt::fuzz::AsText(data, size));
  return 0;
}
