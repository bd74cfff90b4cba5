/*
 * Keeps a process-wide table of web views, keyed by the decimal text of their id, under one
 * instance made on first use. The table holds strong references, so a stored view lives until it
 * is removed.
 */
#include "brivel/webview/HYWebViewManager.h"

#include "brivel/log/HYLogger.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/format.h"

RT_DEFINE_CLASS_PLAIN(HYWebViewManager)

rt::Ref<HYWebViewManager> HYWebViewManager::sharedInstance() {
  static dispatch::OnceFlag flag;
  // Allocated and never freed, so it is not destroyed at process exit.
  static rt::Ref<HYWebViewManager>* shared = nullptr;  // kept until the process ends
  dispatch::once(flag, [] { shared = new rt::Ref<HYWebViewManager>(std::make_shared<HYWebViewManager>()); });
  return *shared;
}

// The key text; keys sort as text, so "10" comes before "9".
std::string HYWebViewManager::intToString(int64_t value) { return ns::format("%ld", value); }

void HYWebViewManager::addWithID(int64_t webViewID, const rt::Ref<HYWebView>& webView) {
  // A null view is skipped but the count is still logged.
  if (webView) m_dicWebView[intToString(webViewID)] = webView;  // a table holds no nil
  HYLogF("addWithID:WebViewID:%ld>>>>>Count:%lu", webViewID, static_cast<uint64_t>(m_dicWebView.size()));
}

void HYWebViewManager::removeWithID(int64_t webViewID) {
  HYLogF("removeWithID:WebViewID:%ld>>>>>Count:%lu", webViewID, static_cast<uint64_t>(m_dicWebView.size()));
  m_dicWebView.erase(intToString(webViewID));
  HYLogF("removeWithID:WebViewID:%ld>>>>>Count:%lu", webViewID, static_cast<uint64_t>(m_dicWebView.size()));
}

rt::Ref<HYWebView> HYWebViewManager::getWebViewWithID(int64_t webViewID) const {
  auto it = m_dicWebView.find(intToString(webViewID));
  // Null when no view is stored under that id.
  return it == m_dicWebView.end() ? nullptr : it->second;
}

std::vector<rt::Ref<HYWebView>> HYWebViewManager::webViewList() const {
  std::vector<rt::Ref<HYWebView>> list;
  list.reserve(m_dicWebView.size());
  for (const auto& [key, view] : m_dicWebView) list.push_back(view);
  return list;
}
