// Percent-encoding. A job URL comes out with no byte of the unsafe set but
// the "%" of its escapes, and decodes to exactly what went in; with any set
// and escape byte, each byte of the set becomes the escape and two upper-case
// hexadecimal digits and every other byte stays as it was.
#include <cstring>
#include <string>

#include "fuzz/check.h"
#include "mainform/url_encoding.h"

namespace zelt::fuzz {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int HexValue(char c) {
  const char* at = std::strchr(kHexDigits, c);
  return c != '\0' && at ? static_cast<int>(at - kHexDigits) : -1;
}

void CheckJobUrl(std::string_view url) {
  const std::string encoded = EncodeJobUrl(url);
  std::string decoded;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      FUZZ_CHECK(!UrlUnsafeChars.Contains(static_cast<uint8_t>(encoded[i])));
      decoded += encoded[i];
      continue;
    }
    FUZZ_CHECK(i + 2 < encoded.size());
    const int high = HexValue(encoded[i + 1]);
    const int low = HexValue(encoded[i + 2]);
    FUZZ_CHECK(high >= 0 && low >= 0);
    decoded += static_cast<char>(high * 16 + low);
    i += 2;
  }
  FUZZ_CHECK(decoded == url);
}

// The input's first byte is the escape, the next 32 the set, the rest the text.
void CheckAnySet(std::string_view input) {
  if (input.size() < 33) return;
  const char escape = input[0];
  ByteSet set;
  std::memcpy(set.bits, input.data() + 1, sizeof set.bits);
  const std::string_view text = input.substr(33);
  const std::string encoded = PercentEncode(text, escape, set);
  size_t at = 0;
  for (const char c : text) {
    const auto byte = static_cast<uint8_t>(c);
    if (set.Contains(byte)) {
      FUZZ_CHECK(at + 3 <= encoded.size());
      FUZZ_CHECK(encoded[at] == escape && encoded[at + 1] == kHexDigits[byte >> 4] &&
                 encoded[at + 2] == kHexDigits[byte & 15]);
      at += 3;
    } else {
      FUZZ_CHECK(at < encoded.size() && encoded[at] == c);
      ++at;
    }
  }
  FUZZ_CHECK(at == encoded.size());
}

}  // namespace
}  // namespace zelt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = zelt::fuzz::AsText(data, size);
  zelt::fuzz::CheckJobUrl(input);
  zelt::fuzz::CheckAnySet(input);
  return 0;
}
