#include "platform/curl_http_client.h"

#include "platform/exceptions.h"

namespace zelt {
namespace {
class CurlHttpClient : public HttpClient {
 public:
  int32_t Get(const std::string&) override { throw EHttpError("HTTP is not available yet"); }
  void Close(bool) override {}
};
}  // namespace

std::unique_ptr<HttpClient> CurlHttpClientFactory::Create() { return std::make_unique<CurlHttpClient>(); }

}  // namespace zelt
