/*
 * Splits a network printer's text into host and port, taking the name as host and the address only
 * when the name is empty.
 */
#include "mainform/network_printer.h"

#include "mainform/string_list.h"

namespace zelt {

std::optional<NetworkPrinterAddress> ParseNetworkPrinter(std::string_view text) {
  const std::vector<std::string> items = SplitStrict(text, '|');
  if (items.size() != 3) return std::nullopt;
  return NetworkPrinterAddress{!items[0].empty() ? items[0] : items[1], items[2]};
}

}  // namespace zelt
