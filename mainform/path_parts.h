#pragma once
// Parts of a path as the printing routines read them: "/" and "\" both count
// as folder separators.
#include <string>
#include <string_view>

namespace zelt {

// The text after the last separator; the whole path when there is none.
std::string ExtractFileName(std::string_view path);
// The text before the last separator; the separator stays only when it is the
// path's first character or follows another separator; empty without one.
std::string ExtractFileDir(std::string_view path);
// The text from the last "." to the end when no separator stands after it;
// otherwise empty.
std::string ExtractFileExt(std::string_view path);
// ASCII capitals A to Z turned into a to z; every other byte unchanged.
std::string LowerCaseAscii(std::string_view text);

}  // namespace zelt
