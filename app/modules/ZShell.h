// The shell module: the bridge module through which the web application
// learns what the native shell offers (the profile), hands the shell the
// signed-in user's token, and switches the main web view's bounce.
// Registered with the bridge under its class name, "ZShell".
//
// Page-callable operations (class-level, "<method>:argList:"):
//   "getProfile"    answers the profile; without "callbackId" the callback
//                   script still runs, with "(null)" as the id
//   "syncAccount"   stores "info"."token" under the user default "token";
//                   the text "null", a missing token, one that is no text or
//                   one longer than kMaxTokenBytes removes it; answers
//                   {"code":1,"msg":"OK"} like getProfile
//   "applyProfile"  the main web view's scroll view bounces unless the
//                   argument "use_native_refresher" has the text "false";
//                   no answer
//
// Main thread only (the bridge's dispatch); no state.
#pragma once

#include <optional>
#include <string>

#include "brivel/bridge/HYClassParser.h"
#include "brivel/webview/HYWebView.h"
#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

class ZShell final : public rt::Object {
  RT_CLASS(ZShell, rt::Object)
 public:
  ZShell() = default;

  // The longest token stored. A user token is a few dozen bytes; a page
  // that sends megabytes would otherwise bloat the defaults file that every
  // launch reads and every API call's header.
  static constexpr size_t kMaxTokenBytes = 4096;

  // getProfile:argList:
  static void getProfile(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);
  // syncAccount:argList:
  static void syncAccount(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);
  // applyProfile:argList:
  static void applyProfile(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);

  // getProfileDic -- a new profile: {"code":1, "msg":"OK", "defaults":{...}}
  // with the share providers of the apps installed at this moment. The top
  // level is the caller's to change (the main web controller adds
  // "push_cmd").
  static rt::Ref<ns::Dictionary> getProfileDic();

  // The main web view: the application delegate's window, its root view
  // controller (a navigation controller), that controller's first view
  // controller and its "m_webView". Nil when any link is missing.
  static rt::Ref<HYWebView> mainWebView();
};
