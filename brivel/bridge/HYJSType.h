// Values that the bridge defines itself: HYJSType, their base, and
// HYJSCallback, the page's callback id taken from a call's "callbackId".
#pragma once

#include <optional>
#include <string>

#include "platform/runtime/runtime.h"

namespace web {
class WebView;
}

class HYJSType : public rt::Object {
  RT_CLASS(HYJSType, rt::Object)
 public:
  HYJSType() = default;
  std::string description() const override { return "please implement description"; }
};

class HYJSCallback : public HYJSType {
  RT_CLASS(HYJSCallback, HYJSType)
 public:
  HYJSCallback() = default;
  // initWithCallbackId: -- the id exactly as the page sent it (a number stays
  // a number, a text a text).
  explicit HYJSCallback(rt::Id callbackId) : m_callbackId(std::move(callbackId)) {}
  // create:
  static rt::Ref<HYJSCallback> create(rt::Id callbackId) { return std::make_shared<HYJSCallback>(std::move(callbackId)); }

  const rt::Id& getCallbackId() const { return m_callbackId; }

  // Answers the page at once on the calling thread with the id alone
  // ("ApiBridge.onCallback(<id>)").
  void callbackJS(const std::shared_ptr<web::WebView>& webView) const;
  // Answers with the id and a JSON text ("ApiBridge.onCallback(<id>, <json>)").
  void callbackJS(const std::shared_ptr<web::WebView>& webView, const std::optional<std::string>& jsonString) const;

  // The id's own text: a number's decimal digits, a text unchanged.
  std::string description() const override;

 private:
  rt::Id m_callbackId;
};
