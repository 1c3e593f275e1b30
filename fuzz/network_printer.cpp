// The text of a network printer, "name|address|port". Cutting it must lose
// no byte and cut nowhere but at "|" and NUL; the host is the first of the
// two items that is not empty; the port, or any text, is read exactly as a
// decimal integer or refused with its message.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "mainform/network_printer.h"
#include "mainform/string_list.h"
#include "platform/convert.h"
#include "platform/exceptions.h"

namespace zelt::fuzz {
namespace {

std::string Join(const std::vector<std::string>& pieces, char delimiter) {
  std::string text;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text += delimiter;
    text += pieces[i];
  }
  return text;
}

void CheckSplit(const std::string& text) {
  const std::vector<std::string> items = SplitStrict(text, '|');
  if (text.empty()) {
    FUZZ_CHECK(items.empty());
    return;
  }
  for (const std::string& item : items) FUZZ_CHECK(item.find_first_of(std::string("|\0", 2)) == std::string::npos);
  std::string cutAtNul = text;
  for (char& c : cutAtNul)
    if (c == '|') c = '\0';
  FUZZ_CHECK(Join(items, '\0') == cutAtNul);
  // Blanks and quotes are ordinary bytes: a blank delimiter cuts at blanks and NULs only.
  std::string cutAtBlank = text;
  for (char& c : cutAtBlank)
    if (c == '\0') c = ' ';
  FUZZ_CHECK(Join(SplitStrict(text, ' '), ' ') == cutAtBlank);
}

// The value of a plain decimal text: optional sign, digits, within 32 bits.
std::optional<int32_t> DecimalValue(const std::string& text) {
  size_t at = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
  if (at == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    value = value * 10 + (text[at] - '0');
    if (value > int64_t{1} << 32) return std::nullopt;
  }
  if (text[0] == '-') value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

void CheckPort(const std::string& text) {
  const std::optional<int32_t> expected = DecimalValue(text);
  try {
    const int32_t port = StrToInt(text);
    FUZZ_CHECK(expected && port == *expected);
  } catch (const EConvertError& e) {
    FUZZ_CHECK(!expected);
    const std::string message = "\"" + text + "\" is an invalid integer";
    FUZZ_CHECK(std::strcmp(e.what(), message.c_str()) == 0);  // what() ends at a NUL
  }
}

void CheckParse(const std::string& text) {
  const std::vector<std::string> items = SplitStrict(text, '|');
  const std::optional<NetworkPrinterAddress> printer = ParseNetworkPrinter(text);
  FUZZ_CHECK(printer.has_value() == (items.size() == 3));
  if (!printer) return;
  FUZZ_CHECK(printer->host == (items[0].empty() ? items[1] : items[0]));
  FUZZ_CHECK(printer->port == items[2]);
  CheckPort(printer->port);
}

}  // namespace
}  // namespace zelt::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(zelt::fuzz::AsText(data, size));
  zelt::fuzz::CheckSplit(text);
  zelt::fuzz::CheckPort(text);
  zelt::fuzz::CheckParse(text);
  return 0;
}
