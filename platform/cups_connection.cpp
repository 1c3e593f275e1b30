#include "platform/cups_connection.h"

namespace zelt {

namespace {

// libcups' own connection waits 30 s for a server that drops the connection
// attempt and without limit for one that accepts but never answers; printing
// is what the user waits for, so both waits are kept short.
constexpr int kConnectTimeoutMs = 3000;

}  // namespace

CupsConnection::CupsConnection(std::chrono::milliseconds patience) : patience_(patience) {
  http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectTimeoutMs, nullptr);
  if (!http_) return;
  Progress();
  httpSetTimeout(http_, 1.0, KeepWaiting, this);
}

CupsConnection::~CupsConnection() {
  if (http_) httpClose(http_);
}

int CupsConnection::KeepWaiting(http_t*, void* self) {
  return std::chrono::steady_clock::now() < static_cast<CupsConnection*>(self)->deadline_;
}

}  // namespace zelt
