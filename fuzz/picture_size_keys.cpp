// The size keys of a picture's file name. The size text is what follows the
// first key: as many digits and at most one "." as stand there, and nothing
// without the key.
#include <string>

#include "fuzz/check.h"
#include "mainform/image_printing.h"

namespace zelt::fuzz {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

void CheckKey(std::string_view fileName, std::string_view key) {
  const std::string text = CollectSizeText(fileName, key);
  const size_t at = fileName.find(key);
  if (at == std::string_view::npos) {
    FUZZ_CHECK(text.empty());
    return;
  }
  const std::string_view after = fileName.substr(at + key.size());
  FUZZ_CHECK(after.substr(0, text.size()) == text);
  size_t dots = 0;
  for (const char c : text) {
    FUZZ_CHECK(IsDigit(c) || c == '.');
    dots += c == '.';
  }
  FUZZ_CHECK(dots <= 1);
  // The collection stops only where it has to.
  if (text.size() < after.size()) {
    const char next = after[text.size()];
    FUZZ_CHECK(!IsDigit(next) && (next != '.' || dots == 1));
  }
}

}  // namespace
}  // namespace zelt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view fileName = zelt::fuzz::AsText(data, size);
  zelt::fuzz::CheckKey(fileName, "PW=");
  zelt::fuzz::CheckKey(fileName, "PH=");
  return 0;
}
