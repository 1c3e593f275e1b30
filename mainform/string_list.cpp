/*
 * Splits a text at a delimiter or NUL into pieces, keeping empty ones.
 */
#include "mainform/string_list.h"

namespace zelt {

std::vector<std::string> SplitStrict(std::string_view text, char delimiter) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  std::string piece;
  for (char c : text) {
    if (c == delimiter || c == '\0') {
      pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      piece += c;
    }
  }
  // The last piece follows the loop: "a," gives "a" and "".
  pieces.push_back(std::move(piece));
  return pieces;
}

}  // namespace zelt
