#pragma once
// A byte written as two hexadecimal digits, as URL escapes and unique names
// spell bytes.
#include <string>

namespace zelt {

// Appends the byte's two digits, the high half first, in upper case
// ("0123456789ABCDEF").
void AppendHexByte(std::string& text, unsigned char byte);

}  // namespace zelt
