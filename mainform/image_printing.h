#pragma once
// Pictures printed on one page through the printer canvas.
#include <string>
#include <string_view>

#include "platform/picture.h"
#include "platform/printer.h"

namespace zelt {

// True for the ten picture extensions (".bmp", ".xpm", ".ico", ".jpg",
// ".jpeg", ".png", ".pnm", ".pbm", ".pgm", ".ppm"), compared exactly.
bool IsImageExtension(std::string_view extension);

// The size text after the first `key` ("PW=" or "PH=") of a file name: the
// digits and at most one "." that follow it; empty without the key.
std::string CollectSizeText(std::string_view fileName, std::string_view key);

// Prints the picture at `path` as a document of one page on the selected
// printer: fitted to the page, or at the size in inches that the file name
// gives with "PW=" and "PH=". Every failure passes to the caller.
void PrintImageFile(const std::string& path, Printer& printer, PictureLoader& pictures);

}  // namespace zelt
