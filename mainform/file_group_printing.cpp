#include "mainform/file_group_printing.h"

#include "platform/exceptions.h"

namespace zelt {

std::optional<std::string> EntryPrinterName(std::string_view) { return std::nullopt; }
void PrintFileGroup(std::string_view, Platform&) {
  throw Exception("Printing files is not available yet: this version prints raw printer data only.");
}

}  // namespace zelt
