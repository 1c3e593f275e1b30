#include "mainform/path_parts.h"

#include <stdexcept>

namespace zelt {

std::string ExtractFileName(std::string_view) { throw std::logic_error("ExtractFileName: not built yet"); }
std::string ExtractFileDir(std::string_view) { throw std::logic_error("ExtractFileDir: not built yet"); }
std::string ExtractFileExt(std::string_view) { throw std::logic_error("ExtractFileExt: not built yet"); }
std::string LowerCaseAscii(std::string_view) { throw std::logic_error("LowerCaseAscii: not built yet"); }

}  // namespace zelt
