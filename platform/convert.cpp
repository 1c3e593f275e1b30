/*
 * Parses decimal text strictly into a 32-bit integer.
 */
#include "platform/convert.h"

#include <charconv>

#include "platform/exceptions.h"

namespace zelt {

int32_t StrToInt(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;  // from_chars takes "-" only
  int32_t value = 0;
  auto [end, error] = std::from_chars(first, last, value);
  const bool signOnly = first == last || ((*first == '-') && first + 1 == last);
  // After a skipped "+", a "-" means two signs, so "+-5" is refused although from_chars reads
  // "-5"; a lone sign parses nothing.
  if (signOnly || error != std::errc() || end != last || (first != text.data() && *first == '-'))
    throw EConvertError("\"" + text + "\" is an invalid integer");
  return value;
}

}  // namespace zelt
