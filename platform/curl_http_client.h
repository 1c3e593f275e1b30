#pragma once
#include "platform/http_client.h"

namespace zelt {

// HTTP and HTTPS on libcurl.
class CurlHttpClientFactory : public HttpClientFactory {
 public:
  std::unique_ptr<HttpClient> Create() override;
};

}  // namespace zelt
