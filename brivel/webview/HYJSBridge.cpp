/*
 * A facade that owns its web view's HYApiBridge and forwards everything else. The constructor
 * makes the api bridge through apiBridgeWithWebView. A default-constructed facade has none, so the
 * allow-list calls check for it. Registration calls go to HYRegister, script and callback calls go
 * to HYJSExecutor, and the log flag goes to HYApiBridge. None of them keeps state of its own.
 */
#include "brivel/webview/HYJSBridge.h"

#include "brivel/bridge/HYJSExecutor.h"
#include "brivel/bridge/HYRegister.h"

HYJSBridge::HYJSBridge(const rt::Ref<HYWebView>& webView, const rt::Id& delegate)
    : m_apiBridge(HYApiBridge::apiBridgeWithWebView(webView, delegate)) {}

void HYJSBridge::setAllowedHosts(std::vector<std::string> hosts) {
  // Without an api bridge, the hosts are dropped and every page stays allowed from the facade's
  // point of view.
  if (m_apiBridge) m_apiBridge->setAllowedHosts(std::move(hosts));
}

std::vector<std::string> HYJSBridge::allowedHosts() const {
  // Returns a copy, so later changes to the bridge's list do not show through it.
  return m_apiBridge ? m_apiBridge->allowedHosts() : std::vector<std::string>{};
}

rt::Ref<HYClass> HYJSBridge::registClass(rt::Class* cls, const Text& jsObjName) {
  return HYRegister::registClass(cls, jsObjName);
}

rt::Ref<HYClass> HYJSBridge::registClass(const rt::Ref<HYClass>& description) {
  return HYRegister::registClass(description);
}

rt::Ref<HYClass> HYJSBridge::registJSBridgeClient(rt::Class* cls) {
  // Always registers under the fixed name "jsBridgeClient", whatever name the class would
  // otherwise get.
  return HYRegister::registClass(cls, std::string("jsBridgeClient"));
}

rt::Ref<HYClass> HYJSBridge::registObject(const rt::Id& object) { return HYRegister::registObject(object); }

rt::Ref<HYClass> HYJSBridge::removeObject(const rt::Id& object) { return HYRegister::removeObject(object); }

rt::Ref<HYClass> HYJSBridge::removeClass(const Text& jsObjName) { return HYRegister::removeClass(jsObjName); }

rt::Ref<HYClass> HYJSBridge::getClass(const Text& jsObjName) { return HYRegister::getClass(jsObjName); }

void HYJSBridge::callJS(const rt::Ref<HYWebView>& webView, const Text& script) {
  // HYJSExecutor takes the script first and the web view second; the facade keeps its
  // web-view-first order by swapping here.
  HYJSExecutor::callJS(script, webView);
}

void HYJSBridge::callJSOnMainThread(const rt::Ref<HYWebView>& webView, const Text& script) {
  HYJSExecutor::callJSOnMainThread(script, webView);
}

void HYJSBridge::callJSFunction(const Text& function, const rt::Id& object, const rt::Ref<HYWebView>& webView) {
  HYJSExecutor::callJSFunction(function, object, webView);
}

void HYJSBridge::callJSFunction_withJJSONString(const Text& function, const Text& json,
                                               const rt::Ref<HYWebView>& webView) {
  HYJSExecutor::callJSFunction_withJJSONString(function, json, webView);
}

void HYJSBridge::callJSFunctionOnMainThread(const rt::Ref<HYWebView>& webView, const Text& function,
                                            const Text& json) {
  HYJSExecutor::callJSFunctionOnMainThread(function, json, webView);
}

void HYJSBridge::callbackJS(const rt::Ref<HYWebView>& webView, const rt::Id& callbackId) {
  HYJSExecutor::callbackJS(webView, callbackId);
}

void HYJSBridge::callbackJS(const rt::Ref<HYWebView>& webView, const rt::Id& callbackId, const Text& json) {
  HYJSExecutor::callbackJS(webView, callbackId, json);
}

void HYJSBridge::callbackJS_string(const rt::Ref<HYWebView>& webView, const rt::Id& callbackId, const Text& text) {
  HYJSExecutor::callbackJS_string(webView, callbackId, text);
}

void HYJSBridge::openGlobalJSLog(bool open) { HYApiBridge::openGlobalJSLog(open); }

void HYJSBridge::setIsOpenJSLog(const rt::Ref<HYWebView>& webView, bool open) {
  HYApiBridge::setIsOpenJSLog(webView, open);
}

// Declares the UIWebViewDelegate protocol on the class for runtime conformance checks; the web
// view's delegate calls themselves go to the HYApiBridge.
RT_DEFINE_CLASS(HYJSBridge, [](rt::ClassBuilder<HYJSBridge>& b) { b.protocol("UIWebViewDelegate"); })
