#include "mainform/document_printing.h"

#include "platform/exceptions.h"

namespace zelt {

std::string PdfPathFor(const std::string& path) { return path; }
void PrintDocumentFile(const std::string&, const std::string&, Shell&, MessageBoxes&) {
  throw Exception("Printing files is not available yet: this version prints raw printer data only.");
}

}  // namespace zelt
