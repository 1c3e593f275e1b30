#include "mainform/image_printing.h"

#include "platform/exceptions.h"

namespace zelt {

bool IsImageExtension(std::string_view) { return false; }
std::string CollectSizeText(std::string_view, std::string_view) { return ""; }
void PrintImageFile(const std::string&, Printer&, PictureLoader&) {
  throw Exception("Printing files is not available yet: this version prints raw printer data only.");
}

}  // namespace zelt
