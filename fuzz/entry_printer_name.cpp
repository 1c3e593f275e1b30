// The printer that a group entry's name asks for. There is one exactly when
// the name holds "_PRINT_TO_"; it is what follows the first marker, either to
// the end of the name or up to a "." (the extension's), or empty.
#include <string>

#include "fuzz/check.h"
#include "mainform/file_group_printing.h"

namespace zelt::fuzz {
namespace {

constexpr std::string_view kMarker = "_PRINT_TO_";

void CheckName(std::string_view name) {
  const std::optional<std::string> printer = EntryPrinterName(name);
  const size_t at = name.find(kMarker);
  FUZZ_CHECK(printer.has_value() == (at != std::string_view::npos));
  if (!printer) return;
  const std::string_view after = name.substr(at + kMarker.size());
  FUZZ_CHECK(after.substr(0, printer->size()) == *printer);
  FUZZ_CHECK(printer->empty() || printer->size() == after.size() || after[printer->size()] == '.');
}

}  // namespace
}  // namespace zelt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zelt::fuzz::CheckName(zelt::fuzz::AsText(data, size));
  return 0;
}
