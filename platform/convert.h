#pragma once
#include <cstdint>
#include <string>

namespace zelt {

// Decimal text to a 32-bit integer: an optional sign and digits, nothing else.
// Anything else, or a number out of range, raises EConvertError with the
// message "\"TEXT\" is an invalid integer".
int32_t StrToInt(const std::string& text);

}  // namespace zelt
