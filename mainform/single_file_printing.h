#pragma once
// A job's single file ("tavPF:" name "|" bytes), saved and printed by type.
#include <string_view>

#include "mainform/platform_services.h"

namespace zelt {

// Saves the file under its own name in the temporary folder and prints it on
// the selected printer, as a picture or as a document.
void PrintSingleFile(std::string_view section, Platform& platform);

}  // namespace zelt
