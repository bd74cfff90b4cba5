// The bridge facade that the app uses: one HYJSBridge per web view creates
// and owns that view's HYApiBridge (which forwards the web-view and progress
// delegate calls to the given delegate without owning it), and the class
// operations register handler classes and objects with HYRegister and
// evaluate scripts and callbacks through HYJSExecutor.
//
// The facade also keeps the allow-list of page hosts whose pages may call
// native code (see HYApiBridge::setAllowedHosts); empty allows every page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "brivel/bridge/HYClass.h"
#include "brivel/webview/HYApiBridge.h"
#include "brivel/webview/HYWebView.h"

class HYJSBridge : public rt::Object {
  RT_CLASS(HYJSBridge, rt::Object)
 public:
  using Text = std::optional<std::string>;

  HYJSBridge() = default;
  // initWithWebView:delegate:
  HYJSBridge(const rt::Ref<HYWebView>& webView, const rt::Id& delegate);
  static rt::Ref<HYJSBridge> make(const rt::Ref<HYWebView>& webView, const rt::Id& delegate) {
    return std::make_shared<HYJSBridge>(webView, delegate);
  }

  const rt::Ref<HYApiBridge>& apiBridge() const { return m_apiBridge; }

  // The pages allowed to signal, by origin ("host", "host:port" or
  // ".domain" entries; see HYApiBridge::setAllowedHosts).
  void setAllowedHosts(std::vector<std::string> hosts);
  std::vector<std::string> allowedHosts() const;

  // ---- registration (HYRegister)
  // registClass:jsObjName:
  static rt::Ref<HYClass> registClass(rt::Class* cls, const Text& jsObjName);
  // registClass:
  static rt::Ref<HYClass> registClass(const rt::Ref<HYClass>& description);
  // registJSBridgeClient: -- the class takes the place of HYApiBridgeManager
  // under "jsBridgeClient".
  static rt::Ref<HYClass> registJSBridgeClient(rt::Class* cls);
  static rt::Ref<HYClass> registObject(const rt::Id& object);
  static rt::Ref<HYClass> removeObject(const rt::Id& object);
  static rt::Ref<HYClass> removeClass(const Text& jsObjName);
  static rt::Ref<HYClass> getClass(const Text& jsObjName);

  // ---- scripts (HYJSExecutor); results are dropped
  // callJS:jsString:
  static void callJS(const rt::Ref<HYWebView>& webView, const Text& script);
  // callJSOnMainThread:jsString:
  static void callJSOnMainThread(const rt::Ref<HYWebView>& webView, const Text& script);
  // callJSFunction:withJSONObject:WebView:
  static void callJSFunction(const Text& function, const rt::Id& object, const rt::Ref<HYWebView>& webView);
  // callJSFunction:withJJSONString:WebView:
  static void callJSFunction_withJJSONString(const Text& function, const Text& json,
                                             const rt::Ref<HYWebView>& webView);
  // callJSFunctionOnMainThread:funName:args:
  static void callJSFunctionOnMainThread(const rt::Ref<HYWebView>& webView, const Text& function, const Text& json);

  // ---- answers to the page
  // callbackJS:callBackID: -- "ApiBridge.onCallback(<id>)".
  static void callbackJS(const rt::Ref<HYWebView>& webView, const rt::Id& callbackId);
  // callbackJS:callBackID:jsonString: -- "ApiBridge.onCallback(<id>, <json>)", at once.
  static void callbackJS(const rt::Ref<HYWebView>& webView, const rt::Id& callbackId, const Text& json);
  // callbackJS:callBackID:string: -- the text as a string literal.
  static void callbackJS_string(const rt::Ref<HYWebView>& webView, const rt::Id& callbackId, const Text& text);

  // ---- the JS-log flag (HYApiBridge)
  static void openGlobalJSLog(bool open);
  static void setIsOpenJSLog(const rt::Ref<HYWebView>& webView, bool open);

  // ---- local page assets: not kept by this container
  bool isExitAsset() const { return false; }
  void copyAssetHtmlDir() {}
  std::optional<std::string> getResRootPath() const { return std::nullopt; }

 private:
  rt::Ref<HYApiBridge> m_apiBridge;
};
