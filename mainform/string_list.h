#pragma once
// Cutting delimited texts into items.
#include <string>
#include <string_view>
#include <vector>

namespace zelt {

// Cuts a text at every delimiter and every NUL byte and nowhere else; empty
// pieces are kept, an empty text gives no piece.
std::vector<std::string> SplitStrict(std::string_view text, char delimiter);

}  // namespace zelt
