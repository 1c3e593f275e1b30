#pragma once
#include <chrono>

#include "platform/http_client.h"

namespace zelt {

// A reply that comes slower than 1 KiB a second for this long has stalled,
// and its exchange fails. Silence counts as slow.
inline constexpr std::chrono::seconds kStalledReplyTime{60};

// HTTP and HTTPS on libcurl.
class CurlHttpClientFactory : public HttpClientFactory {
 public:
  // The program keeps kStalledReplyTime; tests shorten it.
  explicit CurlHttpClientFactory(std::chrono::seconds stallTime = kStalledReplyTime) : stallTime_(stallTime) {}
  std::unique_ptr<HttpClient> Create() override;

 private:
  std::chrono::seconds stallTime_;
};

}  // namespace zelt
