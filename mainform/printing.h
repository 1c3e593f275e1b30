#pragma once
// Saving job data to the temporary folder and printing it.
#include <optional>
#include <string>
#include <string_view>

#include "platform/byte_range.h"
#include "platform/gui.h"
#include "platform/printer.h"
#include "platform/shell.h"

namespace zelt {

// The folder saved job files go to, worked out from the environment on every
// call; it always ends in a folder separator.
std::string TempFolder();

// Writes `data` to `name` in the temporary folder, replacing any earlier file
// of that name, and returns the path. Raises EInOutError naming the path when
// the file cannot be written, and, before anything is written, when the name
// holds "/" or a NUL or is "..": a job's file goes into the folder itself.
// Bytes that are a whole spool file are given the name where nothing bears it
// yet, and otherwise copied inside the kernel.
std::string SaveToTempFile(const std::string& name, ByteRange data);

// The same save for a name that this run claims for itself: the file is
// created only where nothing of any kind bears the name yet, and nothing (no
// path) is returned, with nothing written, where something does. Raises as
// SaveToTempFile for every other failure.
std::optional<std::string> SaveToNewTempFile(const std::string& name, ByteRange data);

// The box text for a printer name that no installed printer bears.
std::string PrinterNotInstalledText(std::string_view name);

// Saves raw printer data under a new unique name and hands it to "lpr" for the
// selected printer, with no conversion on the way.
void PrintRawData(ByteRange section, Printer& printer, Shell& shell, MessageBoxes& boxes);

}  // namespace zelt
