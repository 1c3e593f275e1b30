#pragma once
// Where a job's network printer is: its text is "name|address|port".
#include <cstdint>
#include <optional>
#include <string>

namespace zelt {

struct NetworkPrinterAddress {
  std::string host;  // the name, or the address when the name is empty
  int32_t port;
};

// Nothing when the text does not hold exactly three items (cut at every "|"
// and every NUL byte). A port that is not a whole number raises EConvertError.
std::optional<NetworkPrinterAddress> ParseNetworkPrinter(const std::string& text);

}  // namespace zelt
