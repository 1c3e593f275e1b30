#include "platform/zip_entry_name.h"

namespace zelt {
namespace {

constexpr std::string_view kSeparators = "/\\";

// Calls `visit` for each component, the empty ones between separators too.
template <typename Visit>
void ForEachComponent(std::string_view name, Visit visit) {
  for (;;) {
    const size_t end = name.find_first_of(kSeparators);
    visit(name.substr(0, end));
    if (end == std::string_view::npos) return;
    name.remove_prefix(end + 1);
  }
}

}  // namespace

bool IsSafeZipEntryName(std::string_view name) {
  if (name.empty() || kSeparators.find(name.front()) != std::string_view::npos) return false;
  // The file system would end the name at a NUL and write some shorter one.
  if (name.find('\0') != std::string_view::npos) return false;
  bool climbs = false;
  ForEachComponent(name, [&](std::string_view component) { climbs = climbs || component == ".."; });
  return !climbs;
}

bool NamesOnlyTheFolder(std::string_view name) {
  if (!IsSafeZipEntryName(name)) return false;
  bool namesSomething = false;
  ForEachComponent(name, [&](std::string_view component) {
    namesSomething = namesSomething || (!component.empty() && component != ".");
  });
  return !namesSomething;
}

}  // namespace zelt
