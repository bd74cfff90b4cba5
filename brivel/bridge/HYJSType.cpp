/*
 * Forwards a callback's answers to HYJSExecutor's immediate callback forms with the stored id
 * unchanged, so the executor's id rules decide how it is written into the script; the description
 * is the raw id's own.
 */
#include "brivel/bridge/HYJSType.h"

#include "brivel/bridge/HYJSExecutor.h"
#include "platform/foundation/value.h"

RT_DEFINE_CLASS_PLAIN(HYJSType)
RT_DEFINE_CLASS_PLAIN(HYJSCallback)

void HYJSCallback::callbackJS(const std::shared_ptr<web::WebView>& webView) const {
  HYJSExecutor::callbackJS(webView, m_callbackId);
}

void HYJSCallback::callbackJS(const std::shared_ptr<web::WebView>& webView,
                              const std::optional<std::string>& jsonString) const {
  HYJSExecutor::callbackJS(webView, m_callbackId, jsonString);
}

std::string HYJSCallback::description() const { return ns::describe(m_callbackId); }
