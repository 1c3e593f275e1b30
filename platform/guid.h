#pragma once
// New globally unique identifiers in their usual text form.
#include <string>

namespace zelt {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}": 38 characters, upper-case hex digits,
// a different value on every call.
std::string NewGuidText();

}  // namespace zelt
