// The names of archive entries that may be extracted. A name passed as safe
// stays inside the extraction folder: it is not absolute and no component of
// it is "..", also as the file system would read it, up to its first NUL. A
// name said to stand for the folder itself is safe and names no file in it:
// each of its components, between "/" or "\", is empty or ".".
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

bool OnlyDotsAndSeparators(std::string_view name) {
  for (size_t start = 0;;) {
    const size_t end = name.find_first_of("/\\", start);
    const std::string_view component = name.substr(start, end - start);
    if (!component.empty() && component != ".") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

void CheckName(std::string_view name) {
  if (NamesOnlyTheFolder(name)) {
    FUZZ_CHECK(IsSafeZipEntryName(name));
    FUZZ_CHECK(OnlyDotsAndSeparators(name));
  }
  if (!IsSafeZipEntryName(name)) return;
  FUZZ_CHECK(!LeavesTheFolder(name));
  FUZZ_CHECK(!LeavesTheFolder(name.substr(0, name.find('\0'))));
  // Whatever is made only of dots and separators writes nothing.
  if (OnlyDotsAndSeparators(name)) FUZZ_CHECK(NamesOnlyTheFolder(name));
}

}  // namespace
}  // namespace zelt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zelt::fuzz::CheckName(zelt::fuzz::AsText(data, size));
  return 0;
}
