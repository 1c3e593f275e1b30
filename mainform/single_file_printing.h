#pragma once
// A job's single file ("tavPF:" name "|" bytes), saved and printed by type.
#include <string>

#include "mainform/platform_services.h"
#include "platform/byte_range.h"

namespace zelt {

// Saves the file under its own name in the temporary folder and prints it on
// the selected printer, as a picture or as a document. Only the name is read
// into memory; the file's bytes are copied from where the section is kept.
// Runs that save the same name take turns, from the save until the file has
// been handed over; no box is shown during the turn.
void PrintSingleFile(ByteRange section, Platform& platform);

// Prints a saved or extracted file on the selected printer by its extension:
// a picture through the printer canvas, anything else as a document, whose
// boxes are shown through `boxes`.
void PrintFileByType(const std::string& path, Platform& platform, MessageBoxes& boxes);

}  // namespace zelt
