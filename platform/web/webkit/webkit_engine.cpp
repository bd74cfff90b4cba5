#include "platform/web/webkit/webkit_engine.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <unordered_map>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/format.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/trace.h"
#include "platform/net/cookies.h"
#include "platform/web/webkit/glib_pump.h"
#include "platform/web/webkit/web_process_sandbox.h"
#include "webkit_extension_path.h"

namespace web {

namespace {

using Clock = std::chrono::steady_clock;

// The host schemes the web process extension renames http(s) requests to.
constexpr const char* kHostSchemes[] = {"wvhttp", "wvhttps"};
// The header the web process extension marks the requests it leaves to
// WebKit with ("<token>:<page id>"): a frame's document, a script or a
// cross-origin fetch over http, which WebKit sends to the network session's
// proxy.
constexpr const char* kFrameHeader = "X-Wv-Frame";
// The isolated script world that reports the page's scrolling.
constexpr const char* kScrollWorld = "wvscroll";
constexpr const char* kScrollScript = R"JS((function () {
  var last = '';
  function report() {
    var d = document.documentElement, b = document.body;
    var w = Math.max(d ? d.scrollWidth : 0, b ? b.scrollWidth : 0);
    var h = Math.max(d ? d.scrollHeight : 0, b ? b.scrollHeight : 0);
    var text = [window.scrollX, window.scrollY, w, h].join(',');
    if (text === last) return;
    last = text;
    window.webkit.messageHandlers.wvscroll.postMessage(text);
  }
  window.addEventListener('scroll', report, {passive: true});
  window.addEventListener('load', report);
  report();
})();)JS";
// Bodies of requests the page sends larger than this fail.
constexpr gsize kMaxRequestBody = gsize{64} << 20;

void logLine(const std::string& text) { dispatch::systemLog("web: " + ns::escapedForLog(text)); }

// A URL as it may appear in the log: without its query and fragment.
std::string nameOf(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "scheme://host[:port]" of an absolute http(s) URL; "" otherwise.
std::string originOf(const std::string& url) {
  auto colon = url.find("://");
  if (colon == std::string::npos) return "";
  auto end = url.find_first_of("/?#", colon + 3);
  return lower(url.substr(0, end));
}

// WebKit's memory cache keeps an answer of a host scheme for good, and one
// over http as long as it is fresh; with "no-cache" the next load of a page
// asks again, while one fetch still serves the preload scanner and the
// page's own request of a load.
void askAgainNextLoad(SoupMessageHeaders* headers) {
  const char* caching = soup_message_headers_get_list(headers, "Cache-Control");
  if (!caching) {
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  } else if (!soup_header_contains(caching, "no-cache") && !soup_header_contains(caching, "no-store")) {
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
  }
}

// ---------------------------------------------------------------------------
// Cross-origin requests of a host scheme (over https; over http they go
// through the proxy, where WebKit's network process does all of it). WebKit
// checks the answer's access-control headers against the page's origin, but
// sends such a request without a preflight and cannot tell the host whether
// the page asked for credentials: the preflight is made here, as a
// browser's network layer does, and the request goes without cookies.

// The items of a comma-separated header value, trimmed.
std::vector<std::string> listOf(const std::optional<std::string>& value) {
  std::vector<std::string> out;
  if (!value) return out;
  size_t at = 0;
  while (at <= value->size()) {
    size_t end = std::min(value->find(',', at), value->size());
    std::string item = value->substr(at, end - at);
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    if (!item.empty()) out.push_back(item);
    at = end + 1;
  }
  return out;
}

// The page's origin when the request is a cross-origin one of the page's
// (its Origin header names another origin than its URL's); "" otherwise.
std::string crossOriginOf(const ns::Ref<net::URLRequest>& request) {
  auto origin = request->valueForHTTPHeaderField("Origin");
  if (!origin || !request->URL()) return "";
  return lower(*origin) == originOf(request->URL()->absoluteString()) ? "" : *origin;
}

// The header names (lower case) of a request that a simple cross-origin
// request may not carry: what the page set beyond the safelisted ones. The
// headers the browser adds itself are not the page's.
std::vector<std::string> unsafeHeadersOf(const ns::Ref<net::URLRequest>& request) {
  static const char* const kBrowsers[] = {
      "accept",       "accept-language", "content-language", "origin",     "referer", "user-agent",
      "accept-encoding", "cache-control", "pragma",          "connection", "host",    "content-length",
      "upgrade-insecure-requests", "range", "priority", "cookie"};
  std::vector<std::string> out;
  for (const auto& [name, value] : request->allHTTPHeaderFields().fields()) {
    std::string n = lower(name);
    if (n.rfind("sec-", 0) == 0 || std::find(std::begin(kBrowsers), std::end(kBrowsers), n) != std::end(kBrowsers))
      continue;
    if (n == "content-type") {
      std::string type = lower(value.substr(0, value.find(';')));
      type.erase(type.find_last_not_of(" \t") + 1);
      if (type == "application/x-www-form-urlencoded" || type == "multipart/form-data" || type == "text/plain")
        continue;
    }
    if (std::find(out.begin(), out.end(), n) == out.end()) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool isSimpleMethod(const std::string& method) { return method == "GET" || method == "HEAD" || method == "POST"; }

// Whether a preflight's answer allows the request: a success, the page's
// origin (or any, without credentials), and the method and headers named.
bool preflightAllows(const std::shared_ptr<const Resource>& answer, const std::string& origin,
                     const std::string& method, const std::vector<std::string>& headers, bool credentials) {
  auto http = answer ? std::dynamic_pointer_cast<net::HTTPURLResponse>(answer->response) : nullptr;
  if (!http || http->statusCode() < 200 || http->statusCode() > 299) return false;
  auto allowed = http->valueForHTTPHeaderField("Access-Control-Allow-Origin");
  if (!allowed || !((*allowed == "*" && !credentials) || *allowed == origin)) return false;
  if (credentials && http->valueForHTTPHeaderField("Access-Control-Allow-Credentials") != "true") return false;
  auto methods = listOf(http->valueForHTTPHeaderField("Access-Control-Allow-Methods"));
  auto named = [&](const std::vector<std::string>& list, const std::string& item, bool caseless) {
    for (const auto& l : list)
      if ((l == "*" && !credentials) || (caseless ? lower(l) == item : l == item)) return true;
    return false;
  };
  if (!isSimpleMethod(method) && !named(methods, method, false)) return false;
  auto names = listOf(http->valueForHTTPHeaderField("Access-Control-Allow-Headers"));
  for (const auto& h : headers) {
    bool star = h != "authorization" && named(names, h, true);
    bool listed = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return lower(n) == h; }) !=
                  names.end();
    if (!star && !listed) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Cookies: one store both ways. The web view's loads go through the
// platform's store (net::HTTPCookieStorage); WebKit keeps its own for
// document.cookie. Each side's changes are copied to the other, against the
// state both last agreed on, so that neither a copy nor a deletion is lost
// or bounced back.

struct CookieState {
  std::string value;
  int64_t expires = 0;  // Unix seconds; 0 for a session cookie
  bool secure = false, httpOnly = false, hostOnly = true;
  bool operator==(const CookieState&) const = default;
};
using CookieKey = std::tuple<std::string, std::string, std::string>;  // name, domain (no dot), path
using CookieMap = std::map<CookieKey, CookieState>;

CookieMap nativeCookies() {
  CookieMap out;
  for (const auto& c : net::HTTPCookieStorage::sharedHTTPCookieStorage()->cookies()) {
    CookieState s{c.value, 0, c.secure, c.httpOnly, c.hostOnly};
    if (c.expiresDate) s.expires = static_cast<int64_t>(std::llround(*c.expiresDate + ns::Date::kUnixToReference));
    out[{c.name, c.domain, c.path}] = s;
  }
  return out;
}

SoupCookie* soupCookieOf(const CookieKey& key, const CookieState& s) {
  const auto& [name, domain, path] = key;
  std::string soupDomain = s.hostOnly ? domain : "." + domain;
  SoupCookie* cookie = soup_cookie_new(name.c_str(), s.value.c_str(), soupDomain.c_str(), path.c_str(), -1);
  if (s.expires) {
    GDateTime* when = g_date_time_new_from_unix_utc(s.expires);
    soup_cookie_set_expires(cookie, when);
    g_date_time_unref(when);
  }
  soup_cookie_set_secure(cookie, s.secure);
  soup_cookie_set_http_only(cookie, s.httpOnly);
  return cookie;
}

// ---------------------------------------------------------------------------
// The process's WebKit: its context (web process extension, host schemes),
// its network session (ephemeral: nothing is written to disk) and the engines
// by web view.

struct Globals {
  WebKitWebContext* context = nullptr;
  WebKitNetworkSession* session = nullptr;
  WebKitCookieManager* cookies = nullptr;
  CookieMap agreed;  // the cookies both stores held at the last copy
  uint64_t pendingCookieOps = 0;
  std::unordered_map<WebKitWebView*, std::weak_ptr<WebKitEngine::Impl>> engines;
  // The loopback proxy of the network session (frames' documents, scripts
  // and cross-origin fetches over http) and the token the extension marks
  // their requests with.
  SoupServer* frames = nullptr;
  std::string frameToken;
};
Globals* gGlobals = nullptr;  // main thread; lives for the process

void cookieOpDone(GObject* source, GAsyncResult* result, gpointer add) {
  if (add) {
    webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
  } else {
    webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
  }
  if (gGlobals->pendingCookieOps) --gGlobals->pendingCookieOps;
}

// Copies the platform store's changes into WebKit's; with `wait`, until
// WebKit has them (a document about to load reads them).
void copyNativeCookies(bool wait) {
  auto& g = *gGlobals;
  CookieMap now = nativeCookies();
  if (now == g.agreed) return;
  for (const auto& [key, state] : now) {
    auto it = g.agreed.find(key);
    if (it != g.agreed.end() && it->second == state) continue;
    SoupCookie* cookie = soupCookieOf(key, state);
    ++g.pendingCookieOps;
    webkit_cookie_manager_add_cookie(g.cookies, cookie, nullptr, cookieOpDone, GINT_TO_POINTER(1));
    soup_cookie_free(cookie);
  }
  for (const auto& [key, state] : g.agreed) {
    if (now.count(key)) continue;
    SoupCookie* cookie = soupCookieOf(key, state);
    ++g.pendingCookieOps;
    webkit_cookie_manager_delete_cookie(g.cookies, cookie, nullptr, cookieOpDone, nullptr);
    soup_cookie_free(cookie);
  }
  g.agreed = std::move(now);
  if (wait) webkit::GLibPump::waitUntil([] { return gGlobals->pendingCookieOps == 0; }, Clock::now() + std::chrono::seconds(2));
}

void webkitCookiesRead(GObject* source, GAsyncResult* result, gpointer) {
  auto& g = *gGlobals;
  GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
  CookieMap now;
  for (GList* l = list; l; l = l->next) {
    auto* c = static_cast<SoupCookie*>(l->data);
    std::string domain = soup_cookie_get_domain(c) ? soup_cookie_get_domain(c) : "";
    bool hostOnly = domain.empty() || domain[0] != '.';
    if (!hostOnly) domain.erase(0, 1);
    CookieState s{soup_cookie_get_value(c), 0, soup_cookie_get_secure(c) != 0, soup_cookie_get_http_only(c) != 0,
                  hostOnly};
    if (GDateTime* when = soup_cookie_get_expires(c)) s.expires = g_date_time_to_unix(when);
    now[{soup_cookie_get_name(c), lower(domain), soup_cookie_get_path(c) ? soup_cookie_get_path(c) : "/"}] = s;
  }
  g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
  auto storage = net::HTTPCookieStorage::sharedHTTPCookieStorage();
  for (const auto& [key, state] : now) {
    auto it = g.agreed.find(key);
    if (it != g.agreed.end() && it->second == state) continue;
    const auto& [name, domain, path] = key;
    std::string line = name + "=" + state.value + "; Path=" + path;
    if (!state.hostOnly) line += "; Domain=" + domain;
    if (state.expires) {
      int64_t left = state.expires - static_cast<int64_t>(g_get_real_time() / 1000000);
      line += "; Max-Age=" + std::to_string(std::max<int64_t>(left, 1));
    }
    if (state.secure) line += "; Secure";
    if (state.httpOnly) line += "; HttpOnly";
    auto url = net::URL::URLWithString(std::string(state.secure ? "https://" : "http://") + domain + path);
    if (url) storage->setCookieFromHeaderLine(line, *url);
  }
  for (const auto& [key, state] : g.agreed) {
    if (now.count(key)) continue;
    const auto& [name, domain, path] = key;
    storage->deleteCookie(name, domain, path);
  }
  g.agreed = std::move(now);
}

void webkitCookiesChanged(WebKitCookieManager* manager, gpointer) {
  webkit_cookie_manager_get_all_cookies(manager, nullptr, webkitCookiesRead, nullptr);
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer);
void onFrameRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer);

// Pages never write files: a download is refused with one trace line.
void refuseDownload(const std::string& url) {
  std::string shown = url.rfind("wvhttp", 0) == 0 ? url.substr(2) : url;
  ns::Trace::emit("web", "download refused: " + nameOf(shown));
}

gboolean cancelBeforeWriting(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;  // no destination is chosen
}

// A download that starts anyway (one WebKit began without asking) is
// cancelled before it has a file to write to.
void onDownloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
  WebKitURIRequest* asked = webkit_download_get_request(download);
  refuseDownload(asked ? webkit_uri_request_get_uri(asked) : "");
  webkit_download_set_allow_overwrite(download, FALSE);
  g_signal_connect(download, "decide-destination", G_CALLBACK(cancelBeforeWriting), nullptr);
  webkit_download_cancel(download);
}

std::string extensionDirectory() {
  if (const char* dir = std::getenv("ZOLVAN_WEBKIT_EXTENSION_DIR"); dir && *dir) return dir;
  return ZOLVAN_WEBKIT_EXTENSION_DIR;
}

}  // namespace

// ---------------------------------------------------------------------------

struct WebKitEngine::Impl : std::enable_shared_from_this<Impl> {
  Impl(EngineHost& host, Options options) : host(host), options(options) {}

  EngineHost& host;
  Options options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;

  // The page shown: grows with every loadDocument() and when the web
  // process is ended; tasks of an older page do nothing.
  uint64_t generation = 0;
  bool hasDocument = false;
  std::string pageURL;
  // Our own load of the document: its decision, its start, its finish.
  bool ownDecisionPending = false;
  bool ownStarted = false;
  bool ownFinished = false;
  bool ended = false;  // the web process was ended for not answering

  // Navigations the page started that the delegate allowed as a frame's;
  // one that turns out to be the main frame's becomes the web view's load.
  std::deque<ns::Ref<net::URLRequest>> allowed;

  struct Load {
    WebKitURISchemeRequest* request = nullptr;
    uint64_t ticket = 0;  // the host's, once started
    bool cancelled = false;
  };
  std::unordered_map<uint64_t, Load> loads;
  // Loads the proxy has handed to the host and not yet answered.
  size_t proxiedLoads = 0;
  uint64_t lastLoad = 0;

  // The watchdog: a probe evaluation sent while no other is waiting.
  struct Probe {
    bool out = false;
    Clock::time_point sent;
  };
  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  dispatch::RunLoop::TimerId watchdog = 0;

  std::weak_ptr<Impl> weak() { return weak_from_this(); }

  // Runs `task` in a task of its own on the main run loop while this page is
  // still the one shown.
  void post(std::function<void(Impl&)> task) {
    dispatch::RunLoop::main().post([weak = weak(), generation = generation, task = std::move(task)] {
      auto self = weak.lock();
      if (self && self->generation == generation && !self->ended) task(*self);
    });
  }

  void create() {
    content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, kScrollWorld, kScrollWorld);
    WebKitUserScript* script =
        webkit_user_script_new_for_world(kScrollScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kScrollWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_signal_connect(content, "script-message-received::wvscroll", G_CALLBACK(onScroll), this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_user_agent(settings, kUserAgent);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", gGlobals->context, "network-session",
                                        gGlobals->session, "user-content-manager", content, "settings", settings,
                                        nullptr));
    g_object_unref(settings);
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onTerminated), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), this);
    window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window));
    gGlobals->engines[view] = weak();
    startWatchdog();
  }

  void destroy() {
    if (watchdog) dispatch::RunLoop::main().cancelTimer(watchdog);
    watchdog = 0;
    cancelLoads();
    finishLoads();
    if (view) {
      g_signal_handlers_disconnect_by_data(view, this);
      g_signal_handlers_disconnect_by_data(content, this);
      gGlobals->engines.erase(view);
      webkit_web_view_terminate_web_process(view);
    }
    if (window) gtk_window_destroy(GTK_WINDOW(window));
    if (content) g_object_unref(content);
    window = nullptr;
    view = nullptr;
    content = nullptr;
    webkit::GLibPump::poke();
  }

  // ---- loads of the page's resources through the host

  void startLoad(WebKitURISchemeRequest* request) {
    uint64_t id = ++lastLoad;
    g_object_ref(request);
    loads[id] = Load{request, 0, false};
    // Also while an evaluation waits: the page may wait for this request.
    postSeamTask([weak = weak(), generation = generation, id] {
      auto self = weak.lock();
      if (self && self->generation == generation && !self->ended) self->beginLoad(id);
    });
  }

  // A main-frame navigation the delegate allowed reaches the host scheme as
  // its document request: WebKit's own load ends here with an error, which
  // leaves the page shown as it is, and the web view loads the request as
  // the page made it (method, headers, body) through its loader; the page
  // changes when that document commits. Answers whether `request` was one.
  bool mainFrameRequest(WebKitURISchemeRequest* request) {
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* dest = headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
    if (!dest || std::string_view(dest) != "document") return false;
    ns::Ref<ns::Error> unreadable;
    auto asked = originalRequest(request, unreadable);
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "loaded by the web view");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    if (!asked) {
      logLine("a navigation of " + nameOf(pageURL) + " cannot be loaded: " + unreadable->localizedDescription());
      return true;
    }
    // The delegate's decision of this URL (the fragment stays in WebKit).
    std::string url = asked->URL()->absoluteString();
    ns::Ref<net::URLRequest> decided;
    for (auto it = allowed.begin(); it != allowed.end(); ++it) {
      std::string allowedURL = (*it)->URL() ? (*it)->URL()->absoluteString() : "";
      if (allowedURL.substr(0, allowedURL.find('#')) == url) {
        decided = *it;
        allowed.erase(it);
        break;
      }
    }
    if (!decided && !allowed.empty()) {
      decided = allowed.back();
      allowed.pop_back();
    }
    if (!decided) return true;
    asked->setURL(decided->URL());
    asked->setMainDocumentURL(decided->URL());
    post([asked](Impl& self) { self.host.loadAllowedNavigation(asked); });
    return true;
  }

  // The page's own request, or nullptr with `error` saying why it cannot be
  // had: a URL that is none, a body over kMaxRequestBody, a body that could
  // not be read whole (never sent cut short).
  static ns::Ref<net::URLRequest> originalRequest(WebKitURISchemeRequest* request, ns::Ref<ns::Error>& error) {
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    auto url = uri.rfind("wv", 0) == 0 ? net::URL::URLWithString(uri.substr(2)) : nullptr;
    if (!url) {
      error = net::urlError(kURLErrorBadURL, "the request cannot be read");
      return nullptr;
    }
    auto out = net::URLRequest::requestWithURL(url);
    if (const char* method = webkit_uri_scheme_request_get_http_method(request)) out->setHTTPMethod(method);
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      SoupMessageHeadersIter iter;
      soup_message_headers_iter_init(&iter, headers);
      const char* name = nullptr;
      const char* value = nullptr;
      while (soup_message_headers_iter_next(&iter, &name, &value)) out->addValue(value, name);
    }
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {  // ours to release
      std::vector<uint8_t> bytes;
      uint8_t chunk[16384];
      gssize n = 0;
      while ((n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr)) > 0 &&
             bytes.size() + static_cast<gsize>(n) <= kMaxRequestBody)
        bytes.insert(bytes.end(), chunk, chunk + n);
      g_object_unref(body);
      if (n > 0) {
        error = net::urlError(kURLErrorDataLengthExceedsMaximum, "the request's body is over 64 MiB");
        return nullptr;
      }
      if (n < 0) {
        error = net::urlError(kURLErrorBadURL, "the request's body cannot be read");
        return nullptr;
      }
      out->setHTTPBody(ns::Data::make(std::move(bytes)));
    }
    return out;
  }

  void beginLoad(uint64_t id) {
    auto it = loads.find(id);
    if (it == loads.end()) return;
    if (it->second.cancelled) {
      finishLoad(id, nullptr, net::urlError(kURLErrorCancelled, "cancelled"));
      return;
    }
    ns::Ref<ns::Error> unreadable;
    auto request = originalRequest(it->second.request, unreadable);
    if (!request) {
      finishLoad(id, nullptr, unreadable);
      return;
    }
    if (auto page = net::URL::URLWithString(pageURL)) request->setMainDocumentURL(page);
    std::string origin = crossOriginOf(request);
    if (origin.empty()) return sendLoad(id, request);
    // A cross-origin request carries no cookies and stores none: the page
    // cannot tell the host that it asked for credentials.
    bool credentials = false;
    request->setHTTPShouldHandleCookies(credentials);
    auto headers = unsafeHeadersOf(request);
    if (isSimpleMethod(request->HTTPMethod()) && headers.empty()) return sendLoad(id, request);
    auto preflight = net::URLRequest::requestWithURL(request->URL());
    preflight->setHTTPMethod("OPTIONS");
    preflight->setHTTPShouldHandleCookies(false);
    preflight->setMainDocumentURL(request->mainDocumentURL());
    preflight->setValue(std::string_view("*/*"), "Accept");
    preflight->setValue(std::string_view(origin), "Origin");
    preflight->setValue(std::string_view(request->HTTPMethod()), "Access-Control-Request-Method");
    if (!headers.empty()) {
      std::string list;
      for (const auto& h : headers) list += (list.empty() ? "" : ",") + h;
      preflight->setValue(std::string_view(list), "Access-Control-Request-Headers");
    }
    if (auto referer = request->valueForHTTPHeaderField("Referer"))
      preflight->setValue(std::string_view(*referer), "Referer");
    std::weak_ptr<Impl> weakSelf = weak();
    it->second.ticket = host.loadResource(
        preflight, [weakSelf, id, request, origin, headers, credentials](std::shared_ptr<const Resource> answer,
                                                                         ns::Ref<ns::Error> error) {
          auto self = weakSelf.lock();
          if (!self || !self->loads.count(id)) return;
          if (error || !preflightAllows(answer, origin, request->HTTPMethod(), headers, credentials)) {
            logLine("the preflight of " + nameOf(request->URL()->absoluteString()) + " refused the request");
            if (!error) error = net::urlError(kURLErrorBadServerResponse, "the preflight refused the request");
            self->finishLoad(id, nullptr, error);
            return;
          }
          self->sendLoad(id, request);
        });
  }

  void sendLoad(uint64_t id, const ns::Ref<net::URLRequest>& request) {
    std::weak_ptr<Impl> weakSelf = weak();
    uint64_t ticket = host.loadResource(request, [weakSelf, id](std::shared_ptr<const Resource> resource,
                                                                ns::Ref<ns::Error> error) {
      if (auto self = weakSelf.lock()) self->finishLoad(id, std::move(resource), std::move(error));
    });
    auto it = loads.find(id);
    if (it != loads.end()) it->second.ticket = ticket;
  }

  void finishLoad(uint64_t id, std::shared_ptr<const Resource> resource, ns::Ref<ns::Error> error) {
    auto it = loads.find(id);
    if (it == loads.end()) return;
    WebKitURISchemeRequest* request = it->second.request;
    loads.erase(it);
    if (!resource || error) {
      std::string why = error ? error->localizedDescription() : "no answer";
      GError* gerror = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, why.c_str());
      webkit_uri_scheme_request_finish_error(request, gerror);
      g_error_free(gerror);
      g_object_unref(request);
      return;
    }
    // Cookies the answer set are in the platform's store: WebKit's follows.
    copyNativeCookies(false);
    GBytes* bytes = g_bytes_new(resource->body.data(), resource->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(resource->body.size()));
    g_object_unref(stream);
    if (resource->response) {
      std::string type = resource->response->MIMEType().value_or("");
      if (!type.empty() && resource->response->textEncodingName())
        type += "; charset=" + *resource->response->textEncodingName();
      if (!type.empty()) webkit_uri_scheme_response_set_content_type(response, type.c_str());
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (auto http = std::dynamic_pointer_cast<net::HTTPURLResponse>(resource->response)) {
      webkit_uri_scheme_response_set_status(response, static_cast<guint>(http->statusCode()), nullptr);
      for (const auto& [name, value] : http->allHeaderFields().fields()) {
        std::string n = lower(name);
        // Cookies are the platform store's; the body is whole and decoded.
        if (n == "set-cookie" || n == "set-cookie2" || n == "content-length" || n == "content-encoding" ||
            n == "transfer-encoding" || n == "connection")
          continue;
        soup_message_headers_append(headers, name.c_str(), value.c_str());
      }
    }
    askAgainNextLoad(headers);
    // The page's same-origin requests stay readable by it under the host
    // scheme's other origin.
    if (SoupMessageHeaders* asked = webkit_uri_scheme_request_get_http_headers(request)) {
      const char* origin = soup_message_headers_get_one(asked, "Origin");
      std::string original = std::string(webkit_uri_scheme_request_get_uri(request)).substr(2);
      if (origin && lower(origin) == originOf(original)) {
        soup_message_headers_replace(headers, "Access-Control-Allow-Origin", origin);
        soup_message_headers_replace(headers, "Access-Control-Allow-Credentials", "true");
      }
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(request);
  }

  // ---- frames' documents, scripts and cross-origin fetches over http,
  // through the network session's proxy

  struct FrameLoad {
    SoupServerMessage* message = nullptr;  // paused until answered
    bool finished = false;                 // WebKit has gone
    bool webkitCookies = false;            // WebKit's cookies, WebKit's answer
    ~FrameLoad() { g_object_unref(message); }
  };

  void startFrameLoad(SoupServerMessage* message) {
    char* uri = g_uri_to_string(soup_server_message_get_uri(message));
    auto url = net::URL::URLWithString(uri ? uri : "");
    g_free(uri);
    if (!url) {
      soup_server_message_set_status(message, SOUP_STATUS_BAD_REQUEST, nullptr);
      return;
    }
    auto request = net::URLRequest::requestWithURL(url);
    request->setHTTPMethod(soup_server_message_get_method(message));
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      std::string n = lower(name);
      if (n == lower(kFrameHeader) || n == "host" || n == "connection" || n == "keep-alive" ||
          n.rfind("proxy-", 0) == 0 || n == "content-length" || n == "accept-encoding")
        continue;
      request->addValue(value, name);
    }
    // The cookies of a cross-origin request are WebKit's, which sends them
    // only when the page asked for credentials (its store has the platform
    // store's) and keeps what the answer sets where the page may; the others
    // are the platform store's.
    auto load = std::make_shared<FrameLoad>();
    load->webkitCookies = !crossOriginOf(request).empty();
    if (load->webkitCookies) {
      request->setHTTPShouldHandleCookies(false);
    } else {
      request->setValue(std::nullopt, "Cookie");
    }
    GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(message));
    if (g_bytes_get_size(body)) {
      auto* data = static_cast<const uint8_t*>(g_bytes_get_data(body, nullptr));
      request->setHTTPBody(ns::Data::make(std::vector<uint8_t>(data, data + g_bytes_get_size(body))));
    }
    g_bytes_unref(body);
    if (auto page = net::URL::URLWithString(pageURL)) request->setMainDocumentURL(page);
    load->message = SOUP_SERVER_MESSAGE(g_object_ref(message));
    soup_server_message_pause(message);
    auto finished = +[](SoupServerMessage*, gpointer data) {
      (*static_cast<std::shared_ptr<FrameLoad>*>(data))->finished = true;
    };
    g_signal_connect_data(
        message, "finished", G_CALLBACK(finished), new std::shared_ptr<FrameLoad>(load),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<FrameLoad>*>(data); }, GConnectFlags(0));
    // As a resource's: in a task of its own, also while an evaluation waits
    // (the page may wait for this request: a synchronous XMLHttpRequest).
    ++proxiedLoads;
    postSeamTask([weakSelf = weak(), load, request] {
      auto self = weakSelf.lock();
      if (!self || self->ended) {
        if (self) --self->proxiedLoads;
        return answerFrame(*load, nullptr);
      }
      self->host.loadResource(request, [weakSelf, load](std::shared_ptr<const Resource> resource,
                                                        ns::Ref<ns::Error> error) {
        if (auto self = weakSelf.lock()) --self->proxiedLoads;
        answerFrame(*load, error ? nullptr : std::move(resource));
      });
    });
  }

  static void answerFrame(FrameLoad& load, std::shared_ptr<const Resource> resource) {
    if (load.finished) return;
    SoupServerMessage* message = load.message;
    if (!resource) {
      soup_server_message_set_status(message, SOUP_STATUS_BAD_GATEWAY, nullptr);
      soup_server_message_unpause(message);
      webkit::GLibPump::poke();
      return;
    }
    copyNativeCookies(false);
    std::string type;
    if (resource->response) {
      type = resource->response->MIMEType().value_or("");
      if (!type.empty() && resource->response->textEncodingName())
        type += "; charset=" + *resource->response->textEncodingName();
    }
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    guint status = 200;
    if (auto http = std::dynamic_pointer_cast<net::HTTPURLResponse>(resource->response)) {
      status = static_cast<guint>(http->statusCode());
      for (const auto& [name, value] : http->allHeaderFields().fields()) {
        std::string n = lower(name);
        if (((n == "set-cookie" || n == "set-cookie2") && !load.webkitCookies) || n == "content-length" ||
            n == "content-encoding" || n == "transfer-encoding" || n == "connection" || n == "keep-alive" ||
            n == "content-type")
          continue;
        soup_message_headers_append(headers, name.c_str(), value.c_str());
      }
    }
    askAgainNextLoad(headers);
    soup_server_message_set_status(message, status, nullptr);
    soup_server_message_set_response(message, type.empty() ? "application/octet-stream" : type.c_str(),
                                     SOUP_MEMORY_COPY, resource->body.data(), resource->body.size());
    soup_server_message_unpause(message);
    webkit::GLibPump::poke();
  }

  void cancelLoads() {
    std::vector<uint64_t> tickets;
    for (auto& [id, load] : loads) {
      if (load.ticket) {
        tickets.push_back(load.ticket);
      } else {
        load.cancelled = true;
      }
    }
    for (uint64_t ticket : tickets) host.cancelResource(ticket);
  }

  // Ends every load still waiting (the page is gone).
  void finishLoads() {
    auto left = std::move(loads);
    loads.clear();
    for (auto& [id, load] : left) {
      GError* gerror = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "cancelled");
      webkit_uri_scheme_request_finish_error(load.request, gerror);
      g_error_free(gerror);
      g_object_unref(load.request);
    }
  }

  // ---- the web process's answers

  void startWatchdog() {
    if (options.scriptBudget.count() <= 0) return;
    uint64_t every = static_cast<uint64_t>(std::max<int64_t>(options.scriptBudget.count() / 4, 25));
    std::weak_ptr<Impl> weakSelf = weak();
    watchdog = dispatch::RunLoop::main().addTimer(every, every, [weakSelf] {
      if (auto self = weakSelf.lock()) self->checkWebProcess();
    });
  }

  static void probeAnswered(GObject* source, GAsyncResult* result, gpointer data) {
    auto* probe = static_cast<std::shared_ptr<Probe>*>(data);
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    if (value) g_object_unref(value);
    (*probe)->out = false;
    delete probe;
  }

  void checkWebProcess() {
    // From the page's start on: a web process being launched is not a hang.
    if (!hasDocument || ended || !view || !ownStarted) return;
    if (probe->out) {
      if (Clock::now() - probe->sent >= options.scriptBudget) endWebProcess();
      return;
    }
    probe = std::make_shared<Probe>();
    probe->out = true;
    probe->sent = Clock::now();
    webkit_web_view_evaluate_javascript(view, "0", 1, nullptr, nullptr, nullptr, probeAnswered,
                                        new std::shared_ptr<Probe>(probe));
  }

  void endWebProcess() {
    if (ended || !view) return;
    logLine(nameOf(pageURL) + " did not answer for " + std::to_string(options.scriptBudget.count()) +
            " ms: its web process was ended");
    ended = true;
    ++generation;
    allowed.clear();
    cancelLoads();
    finishLoads();
    probe = std::make_shared<Probe>();
    webkit_web_view_terminate_web_process(view);
    webkit::GLibPump::poke();
    documentEnded(net::urlError(kURLErrorTimedOut, "the page did not answer within the script budget"));
  }

  // A document whose web process ended before its load finished never
  // finishes: the web view hears that its load failed.
  void documentEnded(ns::Ref<ns::Error> error) {
    if (!hasDocument || ownFinished) return;
    ownFinished = true;
    dispatch::RunLoop::main().post([weak = weak(), generation = generation, error] {
      auto self = weak.lock();
      if (self && self->generation == generation) self->host.documentDidFail(error);
    });
  }

  // ---- WebKit's signals: nothing here calls the web view; what it must
  // hear goes to it in a task on the run loop.

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // WebKit shows what it can show; what it would download (an
      // attachment, a type it cannot show) is refused: nothing is written.
      auto* answer = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(answer) && !isAttachment(answer)) return FALSE;
      WebKitURIRequest* asked = webkit_response_policy_decision_get_request(answer);
      refuseDownload(asked ? webkit_uri_request_get_uri(asked) : "");
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* asked = webkit_navigation_action_get_request(action);
    std::string uri = asked ? webkit_uri_request_get_uri(asked) : "";
    // A frame's document over https has its host scheme's URL, and so have
    // its relative links: the delegate decides on the page's own URL; WebKit
    // loads the host scheme's, through the host.
    if (uri.rfind("wvhttp", 0) == 0) uri.erase(0, 2);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->ownDecisionPending) {
      // The document this engine is loading itself.
      self->ownDecisionPending = false;
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (self->ended) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    auto navigation = static_cast<NavigationType>(webkit_navigation_action_get_navigation_type(action));
    g_object_ref(decision);
    // The decision is held until the delegate has answered in a task of its
    // own; an older page's is refused.
    auto held = std::shared_ptr<WebKitPolicyDecision>(decision, [](WebKitPolicyDecision* d) {
      webkit_policy_decision_ignore(d);  // after use() this does nothing
      g_object_unref(d);
    });
    self->post([held, uri, newWindow, navigation](Impl& self) {
      auto url = net::URL::URLWithString(uri);
      if (!url) return;
      auto request = net::URLRequest::requestWithURL(url);
      if (auto page = net::URL::URLWithString(self.pageURL)) request->setMainDocumentURL(page);
      uint64_t generation = self.generation;
      std::weak_ptr<Impl> weakSelf = self.weak();
      if (newWindow) {
        // A new window's navigation (target "_blank", window.open) shows in
        // this view, as the platform's web view does.
        self.host.navigationRequested(request, navigation, true);
        return;
      }
      bool allow = self.host.navigationRequested(request, navigation, false);
      auto alive = weakSelf.lock();
      if (!alive || alive->generation != generation || alive->ended || !allow) return;
      alive->allowed.push_back(request);
      if (alive->allowed.size() > 16) alive->allowed.pop_front();
      webkit_policy_decision_use(held.get());
    });
    return TRUE;
  }

  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
      if (!self->ownStarted && !self->ownDecisionPending && !self->ownFinished && self->hasDocument) {
        self->ownStarted = true;
        return;
      }
      // A navigation the delegate allowed as a frame's is the main frame's:
      // its document request reaches the host scheme (mainFrameRequest()),
      // and the web view loads it from there. The page shown stays until
      // the view's document commits.
      return;
    }
    if (event == WEBKIT_LOAD_FINISHED && self->ownStarted && !self->ownFinished) {
      self->ownFinished = true;
      // Navigations the page's scripts asked for during the load (a frame's
      // new src, the bridge's signal) start from WebKit's zero-delay timers
      // and reach here after the load's end: one round trip to the web
      // process lets their decisions come first, as on a web view that
      // decides them while the page loads.
      auto* finish = new std::pair<std::weak_ptr<Impl>, uint64_t>(self->weak(), self->generation);
      webkit_web_view_evaluate_javascript(view, "0", 1, nullptr, nullptr, nullptr, loadSettled, finish);
    }
  }

  static void loadSettled(GObject* source, GAsyncResult* result, gpointer data) {
    auto* finish = static_cast<std::pair<std::weak_ptr<Impl>, uint64_t>*>(data);
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    if (value) g_object_unref(value);
    auto self = finish->first.lock();
    if (self && self->generation == finish->second) self->post([](Impl& self) { self.host.documentDidFinish(); });
    delete finish;
  }

  // An answer with "Content-Disposition: attachment"; the host scheme's
  // answers show WebKit no headers, only the file name the disposition
  // suggests, which counts as one.
  static bool isAttachment(WebKitResponsePolicyDecision* answer) {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(answer);
    if (!response) return false;
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
      const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
      return disposition && lower(disposition).rfind("attachment", 0) == 0;
    }
    const char* suggested = webkit_uri_response_get_suggested_filename(response);
    return suggested && *suggested;
  }

  // Page dialogs are answered at once and never shown, as on a platform
  // that does not handle them: alert returns, confirm answers false, prompt
  // null (no text set); leaving a page is allowed.
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        break;
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        break;
      default:
        break;
    }
    return TRUE;
  }

  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) {
    return TRUE;  // no engine error page: the web view reports failures itself
  }

  static void onTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    logLine("the web process of " + nameOf(self->pageURL) +
            (reason == WEBKIT_WEB_PROCESS_CRASHED ? " crashed" : " exceeded its memory limit"));
    self->ended = true;
    ++self->generation;
    self->allowed.clear();
    self->cancelLoads();
    self->finishLoads();
    self->documentEnded(net::urlError(kURLErrorUnknown, "the page's web process ended"));
  }

  static void onScroll(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    double v[4] = {0, 0, 0, 0};
    int n = std::sscanf(text, "%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3]);
    g_free(text);
    if (n != 4) return;
    self->post([x = v[0], y = v[1], w = v[2], h = v[3]](Impl& self) { self.host.pageDidScroll(x, y, w, h); });
  }
};

namespace {

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
  auto it = gGlobals->engines.find(webkit_uri_scheme_request_get_web_view(request));
  auto engine = it == gGlobals->engines.end() ? nullptr : it->second.lock();
  if (!engine || engine->ended) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "no page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  if (engine->mainFrameRequest(request)) return;
  engine->startLoad(request);
}

// A WebSocket over ws:// that WebKit opens through the proxy: passed to its
// server as it is, outside the loader, as a browser's WebSocket goes.
struct Tunnel {
  GIOStream* client = nullptr;
  std::string head;
};

void tunnelConnected(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Tunnel> tunnel(static_cast<Tunnel*>(data));
  GSocketConnection* server = g_socket_client_connect_to_host_finish(G_SOCKET_CLIENT(source), result, nullptr);
  if (server && g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(server)), tunnel->head.data(),
                                          tunnel->head.size(), nullptr, nullptr, nullptr)) {
    g_io_stream_splice_async(tunnel->client, G_IO_STREAM(server),
                             GIOStreamSpliceFlags(G_IO_STREAM_SPLICE_CLOSE_STREAM1 | G_IO_STREAM_SPLICE_CLOSE_STREAM2),
                             G_PRIORITY_DEFAULT, nullptr, nullptr, nullptr);
  } else {
    g_io_stream_close(tunnel->client, nullptr, nullptr);
  }
  if (server) g_object_unref(server);
  g_object_unref(tunnel->client);
}

void tunnelWebSocket(SoupServerMessage* message) {
  GUri* uri = soup_server_message_get_uri(message);
  auto tunnel = std::make_unique<Tunnel>();
  tunnel->head = std::string("GET ") + (*g_uri_get_path(uri) ? g_uri_get_path(uri) : "/") +
                 (g_uri_get_query(uri) ? std::string("?") + g_uri_get_query(uri) : "") + " HTTP/1.1\r\n";
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    if (lower(name).rfind("proxy-", 0) == 0) continue;
    tunnel->head += std::string(name) + ": " + value + "\r\n";
  }
  tunnel->head += "\r\n";
  std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  int port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : 80;
  tunnel->client = soup_server_message_steal_connection(message);
  GSocketClient* client = g_socket_client_new();
  g_socket_client_connect_to_host_async(client, host.c_str(), static_cast<guint16>(port), nullptr, tunnelConnected,
                                        tunnel.release());
  g_object_unref(client);
}

// A request to the network session's proxy: a frame's document, a script or
// a cross-origin fetch over http, marked by the web process extension with
// the token and the page; a cross-origin fetch's preflight; or a WebSocket.
// Anything else WebKit would load itself, outside the web view's loader, is
// refused.
void onFrameRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer) {
  const char* scheme = g_uri_get_scheme(soup_server_message_get_uri(message));
  if (scheme && g_ascii_strcasecmp(scheme, "ws") == 0 &&
      soup_server_message_get_method(message) == std::string_view("GET")) {
    tunnelWebSocket(message);
    return;
  }
  SoupMessageHeaders* asked = soup_server_message_get_request_headers(message);
  const char* mark = soup_message_headers_get_one(asked, kFrameHeader);
  std::shared_ptr<WebKitEngine::Impl> engine;
  std::string text = mark ? mark : "";
  size_t colon = text.rfind(':');
  if (colon != std::string::npos && text.substr(0, colon) == gGlobals->frameToken) {
    guint64 page = g_ascii_strtoull(text.c_str() + colon + 1, nullptr, 10);
    for (const auto& [view, weak] : gGlobals->engines)
      if (webkit_web_view_get_page_id(view) == page) engine = weak.lock();
  }
  // The preflight of a cross-origin request, which WebKit's network process
  // makes itself (without the mark, and without cookies): for the page of
  // its origin.
  const char* origin = soup_message_headers_get_one(asked, "Origin");
  if (!mark && origin && soup_message_headers_get_one(asked, "Access-Control-Request-Method") &&
      soup_server_message_get_method(message) == std::string_view("OPTIONS")) {
    for (const auto& [view, weak] : gGlobals->engines) {
      auto candidate = weak.lock();
      if (candidate && originOf(candidate->pageURL) == lower(origin)) engine = candidate;
    }
  }
  if (!engine || engine->ended || soup_server_message_get_method(message) == std::string_view("CONNECT")) {
    soup_server_message_set_status(message, SOUP_STATUS_FORBIDDEN, nullptr);
    return;
  }
  engine->startFrameLoad(message);
}

}  // namespace

// ---------------------------------------------------------------------------

std::optional<std::string> WebKitEngine::initializeLoaded() {
  static std::optional<std::string> failure;
  static bool done = false;
  if (done) return failure;
  done = true;
  std::string extensions = extensionDirectory();
  struct stat st {};
  if (::stat((extensions + "/libzolvan_webkit_extension.so").c_str(), &st) != 0) {
    failure = "the WebKit engine's web process extension is missing in " + extensions;
    return failure;
  }
  // WebKit's web process sandbox (bubblewrap) stays on where it can start;
  // where it cannot (inside most containers) it is turned off, or no web
  // process would ever start.
  webkit::SandboxChoice sandbox =
      webkit::chooseSandbox(std::getenv(webkit::kDisableSandboxVariable), webkit::kBubblewrapPath);
  if (sandbox.disable) ::setenv(webkit::kDisableSandboxVariable, "1", 1);
  if (!sandbox.on) logLine("the web process sandbox is off: " + sandbox.why);
  // No accessibility bus and GL-free drawing: nothing here serves either.
  ::setenv("GTK_A11Y", "none", 0);
  ::setenv("NO_AT_BRIDGE", "1", 0);
  ::setenv("GSK_RENDERER", "cairo", 0);
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!display || !*display) && (!wayland || !*wayland)) {
    failure = "the WebKit engine needs a display and DISPLAY is not set (run under Xvfb, or choose the duktape engine)";
    return failure;
  }
  if (!gtk_init_check()) {
    failure = std::string("the WebKit engine cannot open the display ") + (display ? display : wayland);
    return failure;
  }
  webkit::GLibPump::install();
  gGlobals = new Globals;
  // A web process may grow to web.webProcessMemoryMiB (1 GiB by default),
  // looked at every second; past it WebKit ends the process (the page is
  // reported ended, onTerminated) rather than letting it grow without end.
  double memoryMiB = ns::Settings::shared().number("web.webProcessMemoryMiB", 1024);
  if (!(memoryMiB >= 64 && memoryMiB <= 1048576)) memoryMiB = 1024;
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, static_cast<guint>(memoryMiB));
  webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
  webkit_memory_pressure_settings_set_poll_interval(memory, 1.0);
  gGlobals->context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  webkit_web_context_set_web_process_extensions_directory(gGlobals->context, extensions.c_str());
  webkit_web_context_set_cache_model(gGlobals->context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(gGlobals->context);
  for (const char* scheme : kHostSchemes) {
    webkit_web_context_register_uri_scheme(gGlobals->context, scheme, onSchemeRequest, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  gGlobals->session = webkit_network_session_new_ephemeral();
  gGlobals->cookies = webkit_network_session_get_cookie_manager(gGlobals->session);
  webkit_cookie_manager_set_accept_policy(gGlobals->cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
  g_signal_connect(gGlobals->cookies, "changed", G_CALLBACK(webkitCookiesChanged), nullptr);
  g_signal_connect(gGlobals->session, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
  // A frame's document, a script or a cross-origin fetch over http is loaded
  // by WebKit itself, so that it keeps its URL and origin (a host scheme's
  // URL would make a frame another origin than its parent) and WebKit applies
  // the access-control rules with the page's credentials, through this
  // loopback proxy for http, which answers it through the web view's loader.
  gGlobals->frames = soup_server_new("server-header", nullptr, nullptr);
  soup_server_add_handler(gGlobals->frames, nullptr, onFrameRequest, nullptr, nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(gGlobals->frames, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    // Without it every request goes through the host schemes.
    logLine(std::string("no proxy on the loopback: ") + (error ? error->message : "") +
            "; frames and scripts load under the host scheme");
    if (error) g_error_free(error);
    return std::nullopt;
  }
  GSList* uris = soup_server_get_uris(gGlobals->frames);
  int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  char* token = g_uuid_string_random();
  gGlobals->frameToken = token;
  g_free(token);
  webkit_web_context_set_web_process_extensions_initialization_user_data(
      gGlobals->context, g_variant_new_string(gGlobals->frameToken.c_str()));
  std::string proxy = "http://127.0.0.1:" + std::to_string(port);
  WebKitNetworkProxySettings* proxySettings = webkit_network_proxy_settings_new(nullptr, nullptr);
  webkit_network_proxy_settings_add_proxy_for_scheme(proxySettings, "http", proxy.c_str());
  webkit_network_session_set_proxy_settings(gGlobals->session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxySettings);
  webkit_network_proxy_settings_free(proxySettings);
  return std::nullopt;
}

WebKitEngine::WebKitEngine(EngineHost& host, Options options) : impl_(std::make_shared<Impl>(host, options)) {
  if (auto failure = initializeLoaded()) {
    logLine("no WebKit engine: " + *failure);
    return;
  }
  impl_->create();
}

WebKitEngine::~WebKitEngine() { impl_->destroy(); }

void WebKitEngine::loadDocument(std::string html, ns::Ref<net::URL> url) {
  auto& d = *impl_;
  if (!d.view) return;
  d.cancelLoads();
  ++d.generation;
  d.ended = false;
  d.allowed.clear();
  d.hasDocument = true;
  d.pageURL = url ? url->absoluteString() : "about:blank";
  d.ownDecisionPending = true;
  d.ownStarted = false;
  d.ownFinished = false;
  d.probe = std::make_shared<Impl::Probe>();
  copyNativeCookies(true);
  webkit_web_view_load_html(d.view, html.c_str(), d.pageURL.c_str());
  webkit::GLibPump::poke();
}

void WebKitEngine::stopLoading() {
  auto& d = *impl_;
  if (!d.view) return;
  d.cancelLoads();
  webkit_web_view_stop_loading(d.view);
  webkit::GLibPump::poke();
}

namespace {

// The source URL of the app's evaluations: WebKit would place them, and
// their errors, at the page's URL.
constexpr const char* kEvaluationSource = "about:blank";

// WebKit's text of an error, "<source>:<line>[:<column>]: <message>",
// as "line <line>: <message>" when the error is in the evaluated script.
std::string evaluationError(std::string text) {
  std::string prefix = std::string(kEvaluationSource) + ":";
  if (text.rfind(prefix, 0) != 0) return text;
  size_t digits = text.find_first_not_of("0123456789", prefix.size());
  if (digits == prefix.size() || digits == std::string::npos) return text;
  std::string line = text.substr(prefix.size(), digits - prefix.size());
  size_t rest = text.find(": ", digits);
  if (rest == std::string::npos) return text;
  return "line " + line + ": " + text.substr(rest + 2);
}

struct Answer {
  bool done = false;
  Evaluation result;
};

void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  auto* answer = static_cast<std::shared_ptr<Answer>*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  Evaluation& out = (*answer)->result;
  if (value) {
    if (jsc_value_is_string(value) || jsc_value_is_number(value) || jsc_value_is_boolean(value)) {
      char* text = jsc_value_to_string(value);
      out = {Evaluation::Status::Ok, text ? text : ""};
      g_free(text);
    } else {
      out = {Evaluation::Status::Ok, ""};
    }
    g_object_unref(value);
  } else if (error && error->domain == WEBKIT_JAVASCRIPT_ERROR && error->code == WEBKIT_JAVASCRIPT_ERROR_INVALID_RESULT) {
    out = {Evaluation::Status::Ok, ""};  // a result WebKit cannot hand over: an object
  } else {
    out = {Evaluation::Status::Failed, error ? evaluationError(error->message) : "the script failed"};
  }
  if (error) g_error_free(error);
  (*answer)->done = true;
  delete answer;
}

}  // namespace

Evaluation WebKitEngine::evaluateScript(std::string_view script, size_t maxResultBytes) {
  DISPATCH_ASSERT_MAIN_THREAD();
  auto& d = *impl_;
  if (!d.view) return {Evaluation::Status::Failed, "no WebKit engine"};
  if (d.ended) return {Evaluation::Status::Failed, "the page's web process was ended"};
  auto answer = std::make_shared<Answer>();
  webkit_web_view_evaluate_javascript(d.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      kEvaluationSource, nullptr, evaluated, new std::shared_ptr<Answer>(answer));
  auto deadline = d.options.scriptBudget.count() > 0 ? Clock::now() + d.options.scriptBudget : Clock::time_point::max();
  auto keep = impl_;
  // While the page's requests are in flight (it may wait for one: a
  // synchronous XMLHttpRequest), the seam's tasks are served in turns with
  // WebKit's events; nothing else of the run loop runs.
  auto serve = [&d] {
    if (d.loads.empty() && d.proxiedLoads == 0) return false;
    dispatch::RunLoop::main().runMode(kSeamRunLoopMode, Clock::now() + std::chrono::milliseconds(2));
    return true;
  };
  if (!webkit::GLibPump::waitUntil([&] { return answer->done; }, deadline, serve)) {
    keep->endWebProcess();
    return {Evaluation::Status::Failed, "the page did not answer within the script budget"};
  }
  Evaluation out = std::move(answer->result);
  if (out.ok() && out.text.size() > maxResultBytes)
    out = {Evaluation::Status::TooLarge, std::to_string(out.text.size()) + " bytes"};
  return out;
}

std::string WebKitEngine::evaluate(std::string_view script) { return evaluateScript(script).resultText(); }

namespace {

// Shared by savePNG and the snapshot's completion; whichever lets go last
// releases the texture (also one that arrives after savePNG gave up).
struct Shot {
  bool done = false;
  GdkTexture* texture = nullptr;
  std::string error;
  Shot() = default;
  Shot(const Shot&) = delete;
  Shot& operator=(const Shot&) = delete;
  ~Shot() {
    if (texture) g_object_unref(texture);
  }
};

void snapshotTaken(GObject* source, GAsyncResult* result, gpointer data) {
  auto* shot = static_cast<std::shared_ptr<Shot>*>(data);
  GError* error = nullptr;
  (*shot)->texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) {
    (*shot)->error = error->message;
    g_error_free(error);
  }
  (*shot)->done = true;
  delete shot;
}

}  // namespace

bool WebKitEngine::savePNG(const std::string& path, std::string* error) {
  auto& d = *impl_;
  auto fail = [error](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  if (!d.view) return fail("no WebKit engine");
  if (d.ended) return fail("the page's web process was ended");
  auto shot = std::make_shared<Shot>();
  webkit_web_view_get_snapshot(d.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               snapshotTaken, new std::shared_ptr<Shot>(shot));
  // The drawing comes from the web process: waited for as an evaluation
  // is, never longer than the script budget.
  Clock::duration wait = std::chrono::seconds(10);
  if (d.options.scriptBudget.count() > 0) wait = std::min<Clock::duration>(wait, d.options.scriptBudget);
  if (!webkit::GLibPump::waitUntil([&] { return shot->done; }, Clock::now() + wait))
    return fail("the page drew nothing in time");
  if (!shot->texture) return fail(shot->error.empty() ? "no snapshot" : shot->error);
  bool saved = gdk_texture_save_to_png(shot->texture, path.c_str());
  return saved ? true : fail("cannot write " + path);
}

bool WebKitEngine::webProcessEnded() const { return impl_->ended; }

}  // namespace web
