#pragma once
// A job's ZIP group of files ("tavPFG:" archive), each file on the printer
// its name asks for.
#include <optional>
#include <string>
#include <string_view>

#include "mainform/platform_services.h"
#include "platform/byte_range.h"

namespace zelt {

// The printer that an entry name asks for with "_PRINT_TO_": what stands after
// the first marker up to the extension's "."; empty when nothing does; nothing
// at all when the name holds no marker.
std::optional<std::string> EntryPrinterName(std::string_view entryName);

// Saves the archive under a temporary name that it creates anew, extracts it
// into a folder that it creates beside it and prints every entry of the
// folder's top level. The archive is copied
// from where the section is kept, never read into memory here.
void PrintFileGroup(ByteRange section, Platform& platform);

}  // namespace zelt
