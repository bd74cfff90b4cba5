// A process-wide table of web views by id. Nothing in the container registers
// web views here; the table owns what it holds. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "brivel/webview/HYWebView.h"

class HYWebViewManager : public rt::Object {
  RT_CLASS(HYWebViewManager, rt::Object)
 public:
  HYWebViewManager() = default;
  // Created on first use, kept until the process ends.
  static rt::Ref<HYWebViewManager> sharedInstance();

  // intToString: -- "%ld".
  static std::string intToString(int64_t value);
  // addWithID:WebView: -- stores (replacing) and logs the new count.
  void addWithID(int64_t webViewID, const rt::Ref<HYWebView>& webView);
  // removeWithID: -- logs the count, removes, logs the new count.
  void removeWithID(int64_t webViewID);
  rt::Ref<HYWebView> getWebViewWithID(int64_t webViewID) const;
  // The web views in the table's order (by the ids' text).
  std::vector<rt::Ref<HYWebView>> webViewList() const;

 private:
  std::map<std::string, rt::Ref<HYWebView>> m_dicWebView;
};
