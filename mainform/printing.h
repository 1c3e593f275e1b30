#pragma once
// Saving job data to the temporary folder and printing it.
#include <optional>
#include <string>
#include <string_view>

#include "platform/byte_range.h"
#include "platform/file_turn.h"
#include "platform/gui.h"
#include "platform/printer.h"
#include "platform/shell.h"

namespace zelt {

// The folder saved job files go to, worked out from the environment on every
// call; it always ends in a folder separator.
std::string TempFolder();

// A file saved under a job's name, and this run's turn on that name: runs
// that save under the same name wait for the turn, so each prints the bytes
// that it saved. End the turn once the file has been handed over, and before
// anything waits for the user.
struct SavedFile {
  std::string path;
  FileTurn turn;
};

// Writes `data` to `name` in the temporary folder, in this run's turn on the
// name, and returns the path with the turn. A new name gets a new file, which
// only the user may read and write; a regular file of the user's own with no
// other name that bears it already is made so and rewritten. Raises
// EInOutError naming the path and the reason, with nothing written, for any
// other entry of the name (another user's file, a folder, a link, a pipe, a
// device, a file with other names too), and, before anything is looked at,
// for a name that holds "/", "\" or a NUL or is "..": a job's file goes into
// the folder itself. Raises the same error when the file cannot be written.
// Bytes that are a whole spool file are given the name where nothing bears it
// yet, and otherwise copied inside the kernel.
SavedFile SaveToTempFileInTurn(const std::string& name, ByteRange data);

// The same save for a file that no other run saves under its name: the turn
// ends before the path is returned.
std::string SaveToTempFile(const std::string& name, ByteRange data);

// The same save for a name that this run claims for itself: the file is
// created only where nothing of any kind bears the name yet, and nothing (no
// path) is returned, with nothing written, where something does. The new file
// is the user's alone, as above; no turn is taken. Raises as SaveToTempFile
// for every other failure.
std::optional<std::string> SaveToNewTempFile(const std::string& name, ByteRange data);

// The box text for a printer name that no installed printer bears.
std::string PrinterNotInstalledText(std::string_view name);

// Saves raw printer data under a new unique name and hands it to "lpr" for the
// selected printer, with no conversion on the way.
void PrintRawData(ByteRange section, Printer& printer, Shell& shell, MessageBoxes& boxes);

}  // namespace zelt
