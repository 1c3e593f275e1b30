#pragma once
// Choosing an installed printer by its name.
#include <string>

#include "platform/printer.h"

namespace zelt {

// Selects the first installed printer of exactly this name; false, with the
// selection unchanged, when none bears it.
bool SelectPrinterByName(Printer& printer, const std::string& name);

}  // namespace zelt
