#pragma once
// Where a job's network printer is: its text is "name|address|port".
#include <optional>
#include <string>
#include <string_view>

namespace zelt {

struct NetworkPrinterAddress {
  std::string host;  // the name, or the address when the name is empty
  std::string port;  // as written; it is converted only when connecting
};

// Nothing when the text does not hold exactly three items, cut at every "|"
// and every NUL byte.
std::optional<NetworkPrinterAddress> ParseNetworkPrinter(std::string_view text);

}  // namespace zelt
