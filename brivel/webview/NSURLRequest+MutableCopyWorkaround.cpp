/*
 * A null request stays null; any other request yields its own mutableCopy.
 */
#include "brivel/webview/NSURLRequest+MutableCopyWorkaround.h"

namespace MutableCopyWorkaround {

rt::Ref<net::URLRequest> mutableCopyWorkaround(const rt::Ref<net::URLRequest>& request) {
  return request ? request->mutableCopy() : nullptr;
}

}  // namespace MutableCopyWorkaround
