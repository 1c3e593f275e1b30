#include "mainform/single_file_printing.h"

#include "platform/exceptions.h"

namespace zelt {

void PrintSingleFile(std::string_view, Platform&) {
  throw Exception("Printing files is not available yet: this version prints raw printer data only.");
}

}  // namespace zelt
