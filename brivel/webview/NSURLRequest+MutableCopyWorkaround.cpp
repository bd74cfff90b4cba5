#include "brivel/webview/NSURLRequest+MutableCopyWorkaround.h"

namespace MutableCopyWorkaround {

rt::Ref<net::URLRequest> mutableCopyWorkaround(const rt::Ref<net::URLRequest>& request) {
  if (!request) return nullptr;
  auto copy = net::URLRequest::requestWithURL(request->URL(), request->cachePolicy(), request->timeoutInterval());
  copy->setAllHTTPHeaderFields(request->allHTTPHeaderFields());
  if (const auto& body = request->HTTPBody()) copy->setHTTPBody(ns::Data::make(body->bytes()));
  copy->setHTTPMethod(request->HTTPMethod());
  return copy;
}

}  // namespace MutableCopyWorkaround
