#include "brivel/bridge/HYJSExecutor.h"

#include <cmath>
#include <string_view>

#include "brivel/bridge/HYJSType.h"
#include "brivel/log/HYLogger.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/format.h"
#include "platform/foundation/json.h"
#include "platform/foundation/value.h"
#include "platform/web/script_syntax.h"
#include "platform/web/web_view.h"

RT_DEFINE_CLASS_PLAIN(HYJSExecutor)
RT_DEFINE_CLASS_PLAIN(HYJSCompileExecutor)

namespace {

constexpr const char* kNullText = "(null)";

std::string textOrNull(const HYJSExecutor::Text& text) { return text ? *text : std::string(kNullText); }

// U+2028 and U+2029 end a line inside a script (though not inside JSON), so a
// JSON text placed into a script carries them as escapes. Inside a JSON text
// they can only stand within strings, where the escape means the same.
std::string escapeLineSeparators(std::string text) {
  static constexpr std::string_view kLs = "\xE2\x80\xA8", kPs = "\xE2\x80\xA9";
  if (text.find("\xE2\x80") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    std::string_view rest(text.data() + i, text.size() - i);
    if (rest.starts_with(kLs)) {
      out += "\\u2028";
      i += 3;
    } else if (rest.starts_with(kPs)) {
      out += "\\u2029";
      i += 3;
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string jsonTextForScript(const HYJSExecutor::Text& json) {
  return json ? escapeLineSeparators(*json) : std::string(kNullText);
}

const ns::JSON::WriteOptions& scriptWriteOptions(bool fragments) {
  static const ns::JSON::WriteOptions withFragments{.allowFragments = true, .escapeLineSeparators = true};
  static const ns::JSON::WriteOptions collectionsOnly{.allowFragments = false, .escapeLineSeparators = true};
  return fragments ? withFragments : collectionsOnly;
}

// A value written as a JSON literal for a script; nullopt when it has none.
std::optional<std::string> jsonLiteral(const rt::Id& value) { return ns::JSON::write(value, scriptWriteOptions(true)); }

// A text id that the page can only mean as the value it reads: spliced as
// it stands, as the page's ids are (a name, a number, null, true, false, a
// quoted string). Any other text could end the call or run as script.
bool isSplicedAsItStands(std::string_view text) {
  namespace syntax = web::syntax;
  if (text == "null" || text == "true" || text == "false") return true;
  if (syntax::isIdentifierName(text)) return !syntax::isReservedWord(text);
  return syntax::isJSONNumber(text) || syntax::isStringLiteral(text);
}

void evaluateQueued(std::string script, const HYJSExecutor::WebViewRef& webView) {
  if (!webView) return;
  std::weak_ptr<web::WebView> weak = webView;
  dispatch::RunLoop::main().post([weak, script = std::move(script)] {
    if (auto view = weak.lock()) view->stringByEvaluatingJavaScriptFromString(script);
  });
}

std::string evaluateNow(const std::string& script, const HYJSExecutor::WebViewRef& webView) {
  if (!webView) return {};
  return webView->stringByEvaluatingJavaScriptFromString(script);
}

// A call form: "<function>(<argument>, ...)". The web view gets it as a call
// with its arguments apart, which its engine may make without compiling the
// text when the page sees the same (JSON arguments, a plain function path);
// the script text is the same either way.
std::string callNow(std::string_view function, std::vector<std::string_view> arguments,
                    const HYJSExecutor::WebViewRef& webView) {
  if (!webView) return {};
  return webView->callFunction(web::FunctionCall{function, std::move(arguments)}).resultText();
}

// The same with argument texts that the call may consume: the engine may
// free each once it holds a copy of its own (a large JSON text is then not
// held twice while the page decodes it).
std::string callNowConsuming(std::string_view function, std::vector<std::string> arguments,
                             const HYJSExecutor::WebViewRef& webView) {
  if (!webView) return {};
  web::FunctionCall call{function, {}};
  call.arguments.assign(arguments.begin(), arguments.end());
  call.argumentStorage = &arguments;
  return webView->callFunction(call).resultText();
}

void callQueued(std::string function, std::vector<std::string> arguments, const HYJSExecutor::WebViewRef& webView) {
  if (!webView) return;
  std::weak_ptr<web::WebView> weak = webView;
  dispatch::RunLoop::main().post([weak, function = std::move(function), arguments = std::move(arguments)] {
    auto view = weak.lock();
    if (!view) return;
    web::FunctionCall call{function, {}};
    for (const auto& a : arguments) call.arguments.emplace_back(a);
    view->callFunction(call);
  });
}

constexpr std::string_view kCallbackFunction = "ApiBridge.onCallback";

}  // namespace

// ---------------------------------------------------------------------------
// Script texts

std::string HYJSExecutor::callbackIdText(const rt::Id& callbackId) {
  rt::Id raw = callbackId;
  if (auto callback = rt::cast<HYJSCallback>(raw)) raw = callback->getCallbackId();
  if (!raw) return kNullText;
  if (auto number = ns::as<ns::Number>(raw)) {
    if (std::isfinite(number->doubleValue())) return number->description();
    return "null";
  }
  if (auto text = ns::as<ns::String>(raw); text && isSplicedAsItStands(text->utf8())) return text->utf8();
  if (auto literal = jsonLiteral(raw)) return *literal;
  HYLogF("a callback id without a JSON form (%@) is sent as null", rt::classNameOf(raw));
  return "null";
}

std::string HYJSExecutor::callbackScript(const rt::Id& callbackId) {
  return ns::format("ApiBridge.onCallback(%@)", callbackIdText(callbackId));
}

std::string HYJSExecutor::callbackScript(const rt::Id& callbackId, const Text& json) {
  return ns::format("ApiBridge.onCallback(%@, %@)", callbackIdText(callbackId), jsonTextForScript(json));
}

// ---------------------------------------------------------------------------
// Call forms

std::string HYJSExecutor::callJS(const Text& script, const WebViewRef& webView) {
  return evaluateNow(textOrNull(script), webView);
}

web::Evaluation HYJSExecutor::evaluateJS(std::string_view script, const WebViewRef& webView, size_t maxResultBytes) {
  if (!webView) return {web::Evaluation::Status::Failed, "no web view"};
  return webView->evaluateScript(script, maxResultBytes);
}

void HYJSExecutor::callJSOnMainThread(const Text& script, const WebViewRef& webView) {
  evaluateQueued(textOrNull(script), webView);
}

std::string HYJSExecutor::callJSFunction(const Text& function, const WebViewRef& webView) {
  return callNow(textOrNull(function), {}, webView);
}

std::string HYJSExecutor::callJSFunction(const Text& function, const Text& arg, const WebViewRef& webView) {
  return callNow(textOrNull(function), {textOrNull(arg)}, webView);
}

std::string HYJSExecutor::callJSFunction_withJJSONString(const Text& function, const Text& json,
                                                         const WebViewRef& webView) {
  return callNow(textOrNull(function), {jsonTextForScript(json)}, webView);
}

void HYJSExecutor::callJSFunctionOnMainThread(const Text& function, const Text& json, const WebViewRef& webView) {
  callQueued(textOrNull(function), {jsonTextForScript(json)}, webView);
}

std::string HYJSExecutor::callJSFunction(const Text& function, const rt::Id& object, const WebViewRef& webView) {
  // Only a collection of JSON values has a JSON text; anything else answers
  // "" and evaluates nothing.
  std::optional<std::string> json = ns::JSON::write(object, scriptWriteOptions(false));
  if (!json) return {};
  std::vector<std::string> arguments;
  arguments.push_back(std::move(*json));
  return callNowConsuming(textOrNull(function), std::move(arguments), webView);
}

// ---------------------------------------------------------------------------
// Callback forms

void HYJSExecutor::callbackJS(const WebViewRef& webView, const rt::Id& callbackId) {
  callNow(kCallbackFunction, {callbackIdText(callbackId)}, webView);
}

void HYJSExecutor::callbackJSOnMainThread(const WebViewRef& webView, const rt::Id& callbackId) {
  callQueued(std::string(kCallbackFunction), {callbackIdText(callbackId)}, webView);
}

void HYJSExecutor::callbackJS(const WebViewRef& webView, const rt::Id& callbackId, const Text& json) {
  callNow(kCallbackFunction, {callbackIdText(callbackId), jsonTextForScript(json)}, webView);
}

void HYJSExecutor::callbackJSOnMainThread(const WebViewRef& webView, const rt::Id& callbackId, const Text& json) {
  callQueued(std::string(kCallbackFunction), {callbackIdText(callbackId), jsonTextForScript(json)}, webView);
}

void HYJSExecutor::callbackJS_string(const WebViewRef& webView, const rt::Id& callbackId, const Text& text) {
  // The text becomes a string literal, escaped, so that no text can end the
  // literal and run as script.
  std::optional<std::string> literal = jsonLiteral(ns::str(textOrNull(text)));
  if (!literal) {
    HYLogF("a text that is not valid UTF-8 is sent as null");
    literal = "null";
  }
  callNow(kCallbackFunction, {callbackIdText(callbackId), *literal}, webView);
}

void HYJSExecutor::callbackJS_unquotedString(const WebViewRef& webView, const rt::Id& callbackId,
                                             const Text& text) {
  callNow(kCallbackFunction, {callbackIdText(callbackId), textOrNull(text)}, webView);
}

// ---------------------------------------------------------------------------

rt::Id HYJSCompileExecutor::compileJS(const Text& expression, const std::shared_ptr<web::WebView>& webView) {
  if (!expression) return nullptr;
  std::string result = HYJSExecutor::callJS(ns::format("JSON.stringify(%@)", *expression), webView);
  if (result.empty()) return nullptr;
  ns::JSON::ReadOptions options;
  options.allowFragments = true;
  return ns::JSON::parse(result, options);
}
