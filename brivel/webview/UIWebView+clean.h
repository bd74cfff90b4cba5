// The release clean-up of every platform web view.
#pragma once

#include "platform/web/web_view.h"

namespace clean {

// cleanForDealloc: loads the empty HTML text with no base URL, stops loading,
// drops the delegate and leaves the superview, in this order.
void cleanForDealloc(web::WebView& webView);

}  // namespace clean
