#include "platform/zip_entry_name.h"

namespace zelt {

bool IsSafeZipEntryName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
  // The file system would end the name at a NUL and write some shorter one.
  if (name.find('\0') != std::string_view::npos) return false;
  bool namesSomething = false;
  while (!name.empty()) {
    const size_t end = name.find_first_of("/\\");
    const std::string_view component = name.substr(0, end);
    if (component == "..") return false;
    if (!component.empty() && component != ".") namesSomething = true;
    if (end == std::string_view::npos) break;
    name.remove_prefix(end + 1);
  }
  return namesSomething;
}

}  // namespace zelt
