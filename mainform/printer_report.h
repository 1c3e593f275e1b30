#pragma once
// The printer list as the printer report sends it.
#include <string>

#include "platform/printer.h"

namespace zelt {

// The installed printers' names joined by "|", in Base64; empty when none.
std::string GetInstalledPrinters(Printer& printer);

}  // namespace zelt
