// A complete mutable copy of a request: URL, cache policy, timeout, every
// header field, the body and the method, and with them everything else the
// request carries (URLRequest::mutableCopy is the one copy).
#pragma once

#include "platform/net/request.h"

namespace MutableCopyWorkaround {

// mutableCopyWorkaround -- nil for a null request.
rt::Ref<net::URLRequest> mutableCopyWorkaround(const rt::Ref<net::URLRequest>& request);

}  // namespace MutableCopyWorkaround
