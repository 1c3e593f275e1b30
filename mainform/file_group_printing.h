#pragma once
// A job's ZIP group of files ("tavPFG:" archive), each file on the printer
// its name asks for.
#include <optional>
#include <string>
#include <string_view>

#include "mainform/platform_services.h"

namespace zelt {

// The printer that an entry name asks for with "_PRINT_TO_": what stands after
// the first marker up to the extension's "."; empty when nothing does; nothing
// at all when the name holds no marker.
std::optional<std::string> EntryPrinterName(std::string_view entryName);

// Saves the archive under a fresh temporary name, extracts it beside itself
// and prints every entry of the folder's top level.
void PrintFileGroup(std::string_view section, Platform& platform);

}  // namespace zelt
