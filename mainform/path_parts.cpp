/*
 * Splits a path into file name, folder and extension, with "/" and "\" both as separators, and
 * lowercases ASCII letters.
 */
#include "mainform/path_parts.h"

namespace zelt {
namespace {

constexpr char kSeparators[] = "/\\";

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string ExtractFileName(std::string_view path) {
  const size_t last = path.find_last_of(kSeparators);
  return std::string(last == std::string_view::npos ? path : path.substr(last + 1));
}

std::string ExtractFileDir(std::string_view path) {
  const size_t last = path.find_last_of(kSeparators);
  if (last == std::string_view::npos) return "";
  // A root ("/", "//") would vanish without its separator, so it stays there.
  const bool keepSeparator = last == 0 || IsSeparator(path[last - 1]);
  // "/a" keeps its root and gives "/"; "a/b" drops the separator and gives "a".
  return std::string(path.substr(0, keepSeparator ? last + 1 : last));
}

std::string ExtractFileExt(std::string_view path) {
  // Separators are searched too, so a dot that only a folder holds gives no extension: in "a.b/c"
  // the last hit is "/" at 3, so the result is empty; "x.tar.gz" gives ".gz".
  const size_t dot = path.find_last_of(std::string_view(".\\/"));
  if (dot == std::string_view::npos || path[dot] != '.') return "";
  return std::string(path.substr(dot));
}

std::string LowerCaseAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

}  // namespace zelt
