#include "mainform/network_printer.h"

#include "mainform/string_list.h"
#include "platform/convert.h"

namespace zelt {

std::optional<NetworkPrinterAddress> ParseNetworkPrinter(const std::string& text) {
  const std::vector<std::string> items = SplitStrict(text, '|');
  if (items.size() != 3) return std::nullopt;
  const int32_t port = StrToInt(items[2]);
  return NetworkPrinterAddress{!items[0].empty() ? items[0] : items[1], port};
}

}  // namespace zelt
