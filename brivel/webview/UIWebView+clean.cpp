/*
 * Blanks, stops and detaches a web view, in that order, before it is released.
 */
#include "brivel/webview/UIWebView+clean.h"

namespace clean {

void cleanForDealloc(web::WebView& webView) {
  webView.loadHTMLString("", nullptr);
  webView.stopLoading();
  webView.setDelegate(nullptr);
  webView.removeFromSuperview();
}

}  // namespace clean
