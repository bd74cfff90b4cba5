// One entry of the request-handler list: a URL test and the handler that
// answers the requests it takes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/foundation/predicate.h"
#include "platform/net/request.h"
#include "platform/runtime/runtime.h"

class HYWebViewResponse;

// Receives the corrected request (with the loop marker) and the load's
// response builder; answers through the builder, at once or later, from any
// thread.
using HYWebViewRequestHandler =
    std::function<void(const rt::Ref<net::URLRequest>& request, const rt::Ref<HYWebViewResponse>& response)>;

class HYWebViewRequestMatcher : public rt::Object {
  RT_CLASS(HYWebViewRequestMatcher, rt::Object)
 public:
  HYWebViewRequestMatcher() = default;
  // matchWithPredicate:handler:
  static rt::Ref<HYWebViewRequestMatcher> matchWithPredicate(rt::Ref<ns::Predicate> predicate,
                                                             HYWebViewRequestHandler handler);

  rt::Ref<ns::Predicate> predicate() const;
  void setPredicate(rt::Ref<ns::Predicate> predicate);
  // How many setPredicate calls any matcher has had: the proxy's look-up
  // index is checked against the tests again when it changes.
  static uint64_t predicateChanges();
  // Read and written atomically: a copy of the handler.
  HYWebViewRequestHandler handler() const;
  void setHandler(HYWebViewRequestHandler handler);

 private:
  static inline std::atomic<uint64_t> predicateChanges_{0};
  mutable std::mutex mutex_;
  rt::Ref<ns::Predicate> m_predicate;
  HYWebViewRequestHandler m_handler;
};
