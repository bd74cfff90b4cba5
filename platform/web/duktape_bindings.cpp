#include "platform/web/duktape_internal.h"

#include <cstring>

#include "platform/net/cookies.h"

namespace web::duktape_detail {

namespace {

// ---- the native functions behind the prelude's `native` object

duk_ret_t nativeReportError(duk_context* ctx) {
  if (auto* page = enteredPage()) page->logError(ctx, 0, "script error");
  return 0;
}

duk_ret_t nativeLog(duk_context* ctx) {
  logLine("console." + textAt(ctx, 0) + ": " + textAt(ctx, 1));
  return 0;
}

duk_ret_t nativeGetCookie(duk_context* ctx) {
  auto* page = enteredPage();
  std::string text = page ? net::HTTPCookieStorage::sharedHTTPCookieStorage()->documentCookieForURL(*page->url) : "";
  duk_push_lstring(ctx, text.data(), text.size());
  return 1;
}

duk_ret_t nativeSetCookie(duk_context* ctx) {
  if (auto* page = enteredPage())
    net::HTTPCookieStorage::sharedHTTPCookieStorage()->setCookieFromDocument(textAt(ctx, 0), *page->url);
  return 0;
}

template <bool kMainFrame>
duk_ret_t nativeNavigate(duk_context* ctx) {
  if (auto* page = enteredPage()) page->navigate(textAt(ctx, 0), kMainFrame);
  return 0;
}

// The setter of an element's src (this: the element; 0: the value), as the
// prelude would write it: the value as String(v) goes into the attribute;
// a frame in the document navigates to it (unless it is ""), and any other
// element is the prelude's srcChanged's.
duk_ret_t nativeSetSrc(duk_context* ctx) {
  duk_set_top(ctx, 1);
  if (!duk_is_string(ctx, 0) || duk_is_symbol(ctx, 0)) {  // a symbol reads as a string here
    duk_get_global_literal(ctx, "String");  // the page's String, as the script would call it
    duk_dup(ctx, 0);
    duk_call(ctx, 1);
    duk_replace(ctx, 0);
  }
  duk_push_this(ctx);  // 1
  duk_get_prop_literal(ctx, 1, "__attrs");
  duk_dup(ctx, 0);
  duk_put_prop_literal(ctx, -2, "src");
  duk_pop(ctx);
  auto* page = enteredPage();
  if (!page || !page->srcChanged) return 0;
  auto scriptPath = [&] {
    duk_push_heapptr(ctx, page->srcChanged);
    duk_dup(ctx, 1);
    duk_dup(ctx, 0);
    duk_call(ctx, 2);
    return 0;
  };
  duk_get_prop_literal(ctx, 1, "tagName");
  duk_size_t tagLength = 0;
  const char* tag = duk_get_lstring(ctx, -1, &tagLength);
  if (!tag || std::string_view(tag, tagLength) != "IFRAME") return scriptPath();
  // In the document: its parents lead to it. A page can make parents that
  // never end (a node its own parent), which this loop would follow past the
  // script budget, checked only while script runs: past a bound deeper than
  // any parsed document, the prelude's walk in script takes over.
  constexpr int kMaxParents = 1024;
  duk_dup(ctx, 1);
  for (int parents = 0; duk_get_heapptr(ctx, -1) != page->document; ++parents) {
    if (!duk_is_object(ctx, -1)) return 0;
    if (parents == kMaxParents) {
      duk_pop(ctx);
      return scriptPath();
    }
    duk_get_prop_literal(ctx, -1, "parentNode");
    duk_remove(ctx, -2);
  }
  duk_size_t length = 0;
  const char* src = duk_get_lstring(ctx, 0, &length);
  if (length == 0) return 0;
  if (std::memchr(src, 0xED, length)) {
    page->navigate(toUtf8(src, length), false);
  } else {
    page->navigate(std::string_view(src, length), false);  // UTF-8 already: no copy
  }
  return 0;
}

template <bool kScript>
duk_ret_t nativeLoad(duk_context* ctx) {
  auto* page = enteredPage();
  if (!page) return 0;
  if (auto target = page->resolve(textAt(ctx, 0))) {
    page->loadSubresource(target, kScript);
  } else {
    logLine("resource with an invalid URL ignored");
  }
  return 0;
}

duk_ret_t nativeAddTimer(duk_context* ctx) {
  auto* page = enteredPage();
  double ms = duk_get_number_default(ctx, 0, 0);
  bool repeat = duk_get_boolean_default(ctx, 1, false);
  duk_push_number(ctx, page ? static_cast<double>(page->addTimer(ms, repeat)) : 0.0);
  return 1;
}

duk_ret_t nativeCancelTimer(duk_context* ctx) {
  double id = duk_get_number_default(ctx, 0, 0);
  if (auto* page = enteredPage(); page && id > 0 && id < 9e15) page->cancelTimer(static_cast<uint64_t>(id));
  return 0;
}

duk_ret_t nativeResolveURL(duk_context* ctx) {
  auto* page = enteredPage();
  std::string text = textAt(ctx, 0);
  auto target = page ? page->resolve(text) : nullptr;
  std::string out = target ? target->absoluteString() : text;
  duk_push_lstring(ctx, out.data(), out.size());
  return 1;
}

}  // namespace

const duk_function_list_entry kNativeFunctions[] = {
    {"reportError", nativeReportError, 1},
    {"log", nativeLog, 2},
    {"getCookie", nativeGetCookie, 0},
    {"setCookie", nativeSetCookie, 1},
    {"navigate", nativeNavigate<true>, 1},
    {"navigateFrame", nativeNavigate<false>, 1},
    {"loadImage", nativeLoad<false>, 1},
    {"loadScript", nativeLoad<true>, 1},
    {"addTimer", nativeAddTimer, 2},
    {"cancelTimer", nativeCancelTimer, 1},
    {"resolveURL", nativeResolveURL, 1},
    {"setSrc", nativeSetSrc, 1},
    {nullptr, nullptr, 0},
};

// The parts of the page's URL that `location` shows.
std::vector<std::pair<const char*, std::string>> locationParts(const net::URL& url) {
  auto abs = url.absoluteURL();
  const net::URL& u = abs ? *abs : url;
  std::string scheme = lower(u.scheme().value_or(""));
  std::string hostname = u.host().value_or("");
  std::string port = u.portString().value_or("");
  std::string path = u.path().value_or("");
  if (auto params = u.parameterString()) path += ";" + *params;
  if (path.empty() && u.host()) path = "/";
  std::string query = u.query().value_or("");
  std::string fragment = u.fragment().value_or("");
  std::string host = port.empty() ? hostname : hostname + ":" + port;
  bool network = scheme == "http" || scheme == "https";
  return {
      {"href", u.absoluteString()},
      {"protocol", scheme + ":"},
      {"host", host},
      {"hostname", hostname},
      {"port", port},
      {"pathname", path},
      {"search", query.empty() ? "" : "?" + query},
      {"hash", fragment.empty() ? "" : "#" + fragment},
      {"origin", network ? scheme + "://" + host : "null"},
  };
}

}  // namespace web::duktape_detail
