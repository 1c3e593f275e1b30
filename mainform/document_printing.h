#pragma once
// Documents printed through "lpr", office files after conversion to PDF.
#include <string>

#include "platform/converter_profile.h"
#include "platform/gui.h"
#include "platform/shell.h"

namespace zelt {

// Where the converter writes the PDF of an office document: the file name's
// extension, at every place it occurs, replaced by ".pdf".
std::string PdfPathFor(const std::string& path);

// Prints the file on the named printer; an office document is converted first,
// in a turn that lasts until its PDF has gone to lpr and only with a private
// profile, into a PDF that only the user may read; a failed conversion or a
// profile that cannot be used is reported in a box and the file skipped. So
// is an entry at the PDF's path that is not a regular file of the user's own,
// looked at before the conversion and again before the PDF goes to lpr.
void PrintDocumentFile(const std::string& path, const std::string& printerName, Shell& shell, MessageBoxes& boxes,
                       ConverterProfile& profile);

}  // namespace zelt
