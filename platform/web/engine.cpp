#include "platform/web/engine.h"

namespace web {

int64_t Resource::statusCode() const {
  auto http = std::dynamic_pointer_cast<net::HTTPURLResponse>(response);
  return http ? http->statusCode() : 0;
}

bool Resource::isHTTPSuccess() const {
  int64_t status = statusCode();
  return status == 0 || (status >= 200 && status < 300);
}

}  // namespace web
