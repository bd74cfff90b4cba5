// The scripts that native code evaluates in a page, built from a few fixed
// forms, evaluated either at once on the calling thread (the result text is
// answered) or queued to the main run loop in its common modes (the caller
// does not wait, even on the main thread; the result is dropped; queued
// scripts run in the order queued, and a web view released before its turn
// is skipped: the queued task holds it weakly).
//
// The call forms hand the web view the function and its arguments apart as
// well (web::FunctionCall), so that its engine can call the function without
// compiling the text when the page sees the same; the text evaluated
// otherwise is the one described here.
//
// What is spliced into a script:
// - a script, function expression, argument text or JSON text as given (they
//   come from native code); a JSON text has its U+2028 and U+2029 written as
//   escapes, since a script line ends at them; a missing text is "(null)";
// - a callback id (an HYJSCallback or the raw id it holds) as it stands when
//   it is a number, or a text that the page can only read as one value: a
//   name that is no reserved word, a JSON number literal, null, true, false,
//   or one well-formed string literal in single or double quotes with
//   nothing after it ('cb', "cb"). Any other text is written as a JSON
//   string literal, the null object and collections as their JSON, and a
//   missing id as "(null)";
// - the text of callbackJS_string as a JSON string literal.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/runtime/runtime.h"
#include "platform/web/engine.h"

namespace web {
class WebView;
}

class HYJSExecutor : public rt::Object {
  RT_CLASS(HYJSExecutor, rt::Object)
 public:
  using WebViewRef = std::shared_ptr<web::WebView>;
  using Text = std::optional<std::string>;

  // callJS:WebView: -- the script itself, at once; "" for a nil web view.
  static std::string callJS(const Text& script, const WebViewRef& webView);
  // callJS:WebView: telling a failed script apart from an empty result (a
  // nil web view fails); a result text longer than maxResultBytes is not
  // handed over.
  static web::Evaluation evaluateJS(std::string_view script, const WebViewRef& webView,
                                    size_t maxResultBytes = SIZE_MAX);
  // callJSOnMainThread:WebView: -- the script itself, queued.
  static void callJSOnMainThread(const Text& script, const WebViewRef& webView);
  // callJSFunction:WebView: -- "<fn>()", at once.
  static std::string callJSFunction(const Text& function, const WebViewRef& webView);
  // callJSFunction:withArg:WebView: -- "<fn>(<arg>)", at once.
  static std::string callJSFunction(const Text& function, const Text& arg, const WebViewRef& webView);
  // callJSFunction:withJJSONString:WebView: -- "<fn>(<json>)", at once.
  static std::string callJSFunction_withJJSONString(const Text& function, const Text& json,
                                                    const WebViewRef& webView);
  // callJSFunctionOnMainThread:withJJSONString:WebView: -- "<fn>(<json>)", queued.
  static void callJSFunctionOnMainThread(const Text& function, const Text& json, const WebViewRef& webView);
  // callJSFunction:withJSONObject:WebView: -- "<fn>(<compact JSON of the
  // object>)", at once; "" and nothing evaluated when the object has no JSON
  // text (nil, or not a collection of JSON values).
  static std::string callJSFunction(const Text& function, const rt::Id& object, const WebViewRef& webView);

  // callbackJS:callbackId: -- "ApiBridge.onCallback(<id>)", at once.
  static void callbackJS(const WebViewRef& webView, const rt::Id& callbackId);
  // callbackJSOnMainThread:callbackId: -- the same, queued.
  static void callbackJSOnMainThread(const WebViewRef& webView, const rt::Id& callbackId);
  // callbackJS:callbackId:jsonString: -- "ApiBridge.onCallback(<id>, <json>)", at once.
  static void callbackJS(const WebViewRef& webView, const rt::Id& callbackId, const Text& json);
  // callbackJSOnMainThread:callbackId:jsonString: -- the same, queued.
  static void callbackJSOnMainThread(const WebViewRef& webView, const rt::Id& callbackId, const Text& json);
  // callbackJS:callbackId:string: -- "ApiBridge.onCallback(<id>, "<text>")",
  // the text JSON-escaped, at once.
  static void callbackJS_string(const WebViewRef& webView, const rt::Id& callbackId, const Text& text);
  // callbackJS:callbackId:unquotedString: -- "ApiBridge.onCallback(<id>, <text>)", at once.
  static void callbackJS_unquotedString(const WebViewRef& webView, const rt::Id& callbackId, const Text& text);

  // The script text of a callback id (rules above).
  static std::string callbackIdText(const rt::Id& callbackId);
  // The script texts that the forms evaluate.
  static std::string callbackScript(const rt::Id& callbackId);
  static std::string callbackScript(const rt::Id& callbackId, const Text& json);
};

class HYJSCompileExecutor : public rt::Object {
  RT_CLASS(HYJSCompileExecutor, rt::Object)
 public:
  using Text = std::optional<std::string>;

  // compileJS:webview: -- evaluates "JSON.stringify(<expression>)" at once
  // and answers the value that the result text reads as (a bare value
  // included); nil for a missing expression or a result that is not JSON.
  static rt::Id compileJS(const Text& expression, const std::shared_ptr<web::WebView>& webView);
};
