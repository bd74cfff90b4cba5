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
#include "platform/foundation/sandbox.h"
#include "platform/web/webkit/glib_pump.h"
#include "platform/web/webkit/loopback_peer.h"
#include "platform/web/webkit/tls_leaf.h"
#include "platform/web/webkit/web_process_sandbox.h"
#include "webkit_extension_path.h"

namespace web {

namespace {

using Clock = std::chrono::steady_clock;

// The header the web process extension marks every http(s) request of a
// page with ("<secret>:<page id>"), by which the proxy knows its page.
constexpr const char* kPageHeader = "X-Wv-Page";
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

// WebKit's memory cache keeps an answer as long as it is fresh; with
// "no-cache" the next load of a page asks again, while one fetch still
// serves the preload scanner and the page's own request of a load.
void askAgainNextLoad(SoupMessageHeaders* headers) {
  const char* caching = soup_message_headers_get_list(headers, "Cache-Control");
  if (!caching) {
    soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  } else if (!soup_header_contains(caching, "no-cache") && !soup_header_contains(caching, "no-store")) {
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
  }
}

// The page's origin when the request is a cross-origin one of the page's
// (its Origin header names another origin than its URL's); "" otherwise.
std::string crossOriginOf(const ns::Ref<net::URLRequest>& request) {
  auto origin = request->valueForHTTPHeaderField("Origin");
  if (!origin || !request->URL()) return "";
  return lower(*origin) == originOf(request->URL()->absoluteString()) ? "" : *origin;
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
// The process's WebKit: its context (web process extension), its network
// session (kept in the app home's Library), the loopback proxy every http(s)
// load of it goes through, and the engines by web view.

struct Globals {
  WebKitWebContext* context = nullptr;
  WebKitNetworkSession* session = nullptr;
  WebKitCookieManager* cookies = nullptr;
  CookieMap agreed;  // the cookies both stores held at the last copy
  uint64_t pendingCookieOps = 0;
  std::unordered_map<WebKitWebView*, std::weak_ptr<WebKitEngine::Impl>> engines;
  // The network session's proxy on the loopback, and the server of the
  // https connections it ends itself (each reached through a CONNECT).
  SoupServer* proxy = nullptr;
  SoupServer* tunnels = nullptr;
  // The process's secret, which the extension marks the page's requests
  // with.
  std::string secret;
  std::map<std::string, GTlsCertificate*> leaves;  // by host, allowed in the session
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

// WebKit's store, as an earlier run left it, into the platform's before the
// first document loads.
bool gStoredCookiesRead = false;
void storedCookiesRead(GObject* source, GAsyncResult* result, gpointer data) {
  webkitCookiesRead(source, result, data);
  gStoredCookiesRead = true;
}


// Pages never write files: a download is refused with one trace line.
void refuseDownload(const std::string& url) {
  ns::Trace::emit("web", "download refused: " + nameOf(url));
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

// A URL without its fragment (WebKit never sends one).
std::string withoutFragment(const std::string& url) { return url.substr(0, url.find('#')); }

// Ends a request the loader could not answer so that WebKit sees a network
// error (as it would for the server itself), not an answer: the proxy's
// connection gets a reply that is no HTTP, which WebKit does not send again.
void breakConnection(SoupServerMessage* message) {
  GIOStream* stream = soup_server_message_steal_connection(message);
  if (!stream) return;
  static const char kNoAnswer[] = "NO-ANSWER\r\n\r\n";
  g_output_stream_write_all(g_io_stream_get_output_stream(stream), kNoAnswer, sizeof kNoAnswer - 1, nullptr, nullptr,
                            nullptr);
  g_io_stream_close(stream, nullptr, nullptr);
  g_object_unref(stream);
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

  // The page shown: grows with every load the web view asks for, with every
  // document a navigation of the page commits and when the web process is
  // ended; tasks of an older page do nothing.
  uint64_t generation = 0;
  bool hasDocument = false;
  std::string pageURL;
  // The load the web view asked for (loadDocument, loadRequest): its
  // decision is the view's own, its document request carries the view's
  // request (method, headers, body) and its commit is told to the view
  // unless the view committed a document text itself.
  bool ownDecisionPending = false;
  bool ownAwaitingStart = false;
  bool ownTextLoad = false;
  ns::Ref<net::URLRequest> ownRequest;
  // The main frame's document: started, committed, finished.
  bool started = false;
  bool committed = false;
  bool finished = true;
  bool refusedMain = false;  // its answer was refused as a download
  bool ended = false;        // the web process was ended for not answering

  // Navigations the page started that the delegate allowed; the main frame's
  // is told to the view when WebKit starts it.
  std::deque<ns::Ref<net::URLRequest>> allowed;
  // Why the loader could not answer a URL, for WebKit's failed navigation.
  std::deque<std::pair<std::string, ns::Ref<ns::Error>>> failures;

  // The page's requests the proxy has handed to the host and not yet
  // answered, by the proxy's id.
  struct ProxiedLoad {
    SoupServerMessage* message = nullptr;  // paused until answered
    std::string url;
    bool finished = false;       // WebKit has gone
    bool webkitCookies = false;  // WebKit's cookies, WebKit's answer
    ~ProxiedLoad() { g_object_unref(message); }
  };
  struct Load {
    std::shared_ptr<ProxiedLoad> proxied;
    uint64_t ticket = 0;  // the host's, once started
    bool cancelled = false;
  };
  std::unordered_map<uint64_t, Load> loads;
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

  // The same for what the web view must hear of the main frame's loads,
  // which a newer document does not make void.
  void postToView(std::function<void(Impl&)> task) {
    dispatch::RunLoop::main().post([weak = weak(), task = std::move(task)] {
      auto self = weak.lock();
      if (self && !self->ended) task(*self);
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

  // A load the web view asked for: the next decision is its own.
  void beginOwnLoad(bool text, ns::Ref<net::URLRequest> request) {
    cancelLoads();
    ++generation;
    ended = false;
    allowed.clear();
    failures.clear();
    ownDecisionPending = true;
    ownAwaitingStart = true;
    ownTextLoad = text;
    ownRequest = std::move(request);
    refusedMain = false;
    started = false;  // the watchdog waits for the load's start (a new web process may be launching)
    probe = std::make_shared<Probe>();
    if (!gStoredCookiesRead)
      webkit::GLibPump::waitUntil([] { return gStoredCookiesRead; }, Clock::now() + std::chrono::seconds(2));
    copyNativeCookies(true);
  }

  // ---- the page's requests, through the proxy and the host

  // A request of this page that reached the proxy: loaded through the host
  // (the resource hooks, the URL protocols, the loader and its cookie
  // store) in a task of its own, also while an evaluation waits (the page
  // may wait for it: a synchronous XMLHttpRequest), and answered to WebKit
  // as the server answered it. Redirects are WebKit's to follow.
  void startProxiedLoad(SoupServerMessage* message, bool tunnelled) {
    SoupMessageHeaders* asked = soup_server_message_get_request_headers(message);
    std::string uri;
    GUri* parsed = soup_server_message_get_uri(message);
    if (tunnelled) {
      const char* host = soup_message_headers_get_one(asked, "Host");
      const char* path = g_uri_get_path(parsed);
      const char* query = g_uri_get_query(parsed);
      uri = std::string("https://") + (host ? host : "") + (path && *path ? path : "/") +
            (query ? std::string("?") + query : "");
    } else {
      char* text = g_uri_to_string(parsed);
      uri = text ? text : "";
      g_free(text);
    }
    auto url = net::URL::URLWithString(uri);
    if (!url) {
      soup_server_message_set_status(message, SOUP_STATUS_BAD_REQUEST, nullptr);
      return;
    }
    auto request = net::URLRequest::requestWithURL(url);
    request->setHTTPMethod(soup_server_message_get_method(message));
    request->setFollowsRedirects(false);
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, asked);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      std::string n = lower(name);
      if (n == lower(kPageHeader) || n == "host" || n == "connection" || n == "keep-alive" ||
          n.rfind("proxy-", 0) == 0 || n == "content-length" || n == "accept-encoding" || n == "te")
        continue;
      request->addValue(value, name);
    }
    GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(message));
    if (g_bytes_get_size(body)) {
      auto* data = static_cast<const uint8_t*>(g_bytes_get_data(body, nullptr));
      request->setHTTPBody(ns::Data::make(std::vector<uint8_t>(data, data + g_bytes_get_size(body))));
    }
    g_bytes_unref(body);
    // The document of the web view's own load goes as the view asked for it.
    if (ownRequest && ownRequest->URL() && withoutFragment(ownRequest->URL()->absoluteString()) == uri) {
      for (const auto& [field, given] : ownRequest->allHTTPHeaderFields().fields())
        if (!request->valueForHTTPHeaderField(field)) request->setValue(std::string_view(given), field);
      if (ownRequest->HTTPMethod() != "GET") {
        request->setHTTPMethod(ownRequest->HTTPMethod());
        request->setHTTPBody(ownRequest->HTTPBody());
      }
      ownRequest = nullptr;
    }
    // The cookies of a cross-origin request are WebKit's, which sends them
    // only when the page asked for credentials (its store has the platform
    // store's) and keeps what the answer sets where the page may; the others
    // are the platform store's.
    auto load = std::make_shared<ProxiedLoad>();
    load->url = uri;
    load->webkitCookies = !crossOriginOf(request).empty();
    if (load->webkitCookies) {
      request->setHTTPShouldHandleCookies(false);
    } else {
      request->setValue(std::nullopt, "Cookie");
    }
    if (auto page = net::URL::URLWithString(pageURL)) request->setMainDocumentURL(page);
    load->message = SOUP_SERVER_MESSAGE(g_object_ref(message));
    soup_server_message_pause(message);
    auto gone = +[](SoupServerMessage*, gpointer data) {
      (*static_cast<std::shared_ptr<ProxiedLoad>*>(data))->finished = true;
    };
    g_signal_connect_data(
        message, "finished", G_CALLBACK(gone), new std::shared_ptr<ProxiedLoad>(load),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<ProxiedLoad>*>(data); }, GConnectFlags(0));
    uint64_t id = ++lastLoad;
    loads[id] = Load{load, 0, false};
    ++proxiedLoads;
    postSeamTask([weakSelf = weak(), id, request] {
      auto self = weakSelf.lock();
      if (!self) return;
      auto it = self->loads.find(id);
      if (it == self->loads.end()) return;
      if (it->second.cancelled || self->ended) {
        self->finishLoad(id, nullptr, net::urlError(kURLErrorCancelled, "cancelled"));
        return;
      }
      uint64_t ticket = self->host.loadResource(request, [weakSelf, id](std::shared_ptr<const Resource> resource,
                                                                        ns::Ref<ns::Error> error) {
        if (auto self = weakSelf.lock()) self->finishLoad(id, std::move(resource), std::move(error));
      });
      it = self->loads.find(id);
      if (it != self->loads.end()) it->second.ticket = ticket;
    });
  }

  void finishLoad(uint64_t id, std::shared_ptr<const Resource> resource, ns::Ref<ns::Error> error) {
    auto it = loads.find(id);
    if (it == loads.end()) return;
    auto load = it->second.proxied;
    loads.erase(it);
    if (proxiedLoads) --proxiedLoads;
    if (error || !resource) {
      failures.emplace_back(load->url, error ? error : net::urlError(kURLErrorUnknown, "no answer"));
      if (failures.size() > 16) failures.pop_front();
    }
    answer(*load, error ? nullptr : std::move(resource));
  }

  static void answer(ProxiedLoad& load, std::shared_ptr<const Resource> resource) {
    if (load.finished) return;
    SoupServerMessage* message = load.message;
    if (!resource) {
      soup_server_message_unpause(message);
      breakConnection(message);
      webkit::GLibPump::poke();
      return;
    }
    copyNativeCookies(false);  // what the answer set, WebKit's store has too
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
    if (status != 204 && status != 304 && (status >= 200 || status < 100)) {
      soup_server_message_set_response(message, type.empty() ? nullptr : type.c_str(), SOUP_MEMORY_COPY,
                                       resource->body.data(), resource->body.size());
    }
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
    proxiedLoads = 0;
    for (auto& [id, load] : left) answer(*load.proxied, nullptr);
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
    if (!hasDocument || ended || !view || !started) return;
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
    if (!hasDocument || finished) return;
    finished = true;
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
      if (webkit_response_policy_decision_is_main_frame_main_resource(answer)) self->refusedMain = true;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* asked = webkit_navigation_action_get_request(action);
    std::string uri = asked ? webkit_uri_request_get_uri(asked) : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && self->ownDecisionPending) {
      // The load the web view asked for: decided there.
      self->ownDecisionPending = false;
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    if (self->ended) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // A frame's document given in its srcdoc loads nothing from anywhere:
    // WebKit shows it as a browser does.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri == "about:srcdoc") {
      webkit_policy_decision_use(decision);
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
      // Main frame or frame: WebKit says which when it starts the load.
      bool allow = self.host.navigationRequested(request, navigation, false);
      auto alive = weakSelf.lock();
      if (!alive || alive->generation != generation || alive->ended || !allow) return;
      alive->allowed.push_back(request);
      if (alive->allowed.size() > 16) alive->allowed.pop_front();
      webkit_policy_decision_use(held.get());
    });
    return TRUE;
  }

  // The request the delegate allowed for `uri`, or a new one.
  ns::Ref<net::URLRequest> allowedRequest(const std::string& uri) {
    for (auto it = allowed.rbegin(); it != allowed.rend(); ++it) {
      if ((*it)->URL() && withoutFragment((*it)->URL()->absoluteString()) == withoutFragment(uri)) {
        auto found = *it;
        allowed.erase(std::next(it).base());
        return found;
      }
    }
    auto url = net::URL::URLWithString(uri);
    return url ? net::URLRequest::requestWithURL(url) : nullptr;
  }

  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const char* current = webkit_web_view_get_uri(view);
    std::string uri = current ? current : "";
    switch (event) {
      case WEBKIT_LOAD_STARTED: {
        self->started = true;
        self->refusedMain = false;
        if (self->ownAwaitingStart) {  // the web view's own load
          self->ownAwaitingStart = false;
          return;
        }
        // A navigation of the page's main frame: the web view loads from now.
        auto request = self->allowedRequest(uri);
        if (request) self->postToView([request](Impl& self) { self.host.navigationStarted(request); });
        return;
      }
      case WEBKIT_LOAD_COMMITTED: {
        bool text = self->ownTextLoad;
        self->ownTextLoad = false;
        self->ownRequest = nullptr;
        if (!text) ++self->generation;  // the page's older tasks are the old document's
        self->hasDocument = true;
        self->committed = true;
        self->finished = false;
        self->pageURL = uri;
        self->failures.clear();
        if (!text) {
          auto url = net::URL::URLWithString(uri);
          self->postToView([url](Impl& self) { self.host.documentCommitted(url); });
        }
        return;
      }
      case WEBKIT_LOAD_FINISHED: {
        if (!self->committed || self->finished) return;
        self->finished = true;
        self->committed = false;
        // Navigations the page's scripts asked for during the load (a frame's
        // new src, the bridge's signal) start from WebKit's zero-delay timers
        // and reach here after the load's end: one round trip to the web
        // process lets their decisions come first, as on a web view that
        // decides them while the page loads.
        auto* finish = new std::pair<std::weak_ptr<Impl>, uint64_t>(self->weak(), self->generation);
        webkit_web_view_evaluate_javascript(view, "0", 1, nullptr, nullptr, nullptr, loadSettled, finish);
        return;
      }
      default:
        return;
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

  // An answer with "Content-Disposition: attachment", or one whose
  // disposition suggests a file name.
  static bool isAttachment(WebKitResponsePolicyDecision* answer) {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(answer);
    if (!response) return false;
    if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
      const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
      if (disposition) return lower(disposition).rfind("attachment", 0) == 0;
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

  // A navigation of the main frame that failed before its document came
  // (the loader's failure, a download refused, a stop): the page shown
  // stays (no engine error page) and the web view hears why, once.
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* failingURI, GError* error,
                               gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) return TRUE;  // the document is shown; its finish follows
    std::string uri = failingURI ? withoutFragment(failingURI) : "";
    ns::Ref<ns::Error> why;
    for (auto it = self->failures.rbegin(); it != self->failures.rend() && !why; ++it)
      if (it->first == uri) why = it->second;
    // A navigation that the web view's new load replaced: the view has
    // already ended it.
    if (self->ownAwaitingStart && !why && !self->refusedMain) return TRUE;
    if (!why && self->refusedMain) why = net::urlError(kURLErrorCancelled, "the document is a download, which is refused");
    if (!why && error && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
      why = net::urlError(kURLErrorCancelled, "cancelled");
    if (!why) why = net::urlError(kURLErrorUnknown, error ? error->message : "the page could not be loaded");
    self->ownDecisionPending = false;
    self->ownTextLoad = false;
    self->ownRequest = nullptr;
    self->refusedMain = false;
    self->postToView([why](Impl& self) { self.host.documentDidFail(why); });
    return TRUE;
  }

  static guint proxyPort() {
    static guint port = 0;
    if (port || !gGlobals || !gGlobals->proxy) return port;
    GSList* uris = soup_server_get_uris(gGlobals->proxy);
    port = uris ? static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data))) : 0;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return port;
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

// The engine of the page that marked a request ("<secret>:<page id>"); a
// mark without the secret is none.
bool markedBySecret(SoupMessageHeaders* asked, std::shared_ptr<WebKitEngine::Impl>* engine) {
  const char* mark = soup_message_headers_get_one(asked, kPageHeader);
  std::string text = mark ? mark : "";
  size_t colon = text.rfind(':');
  if (colon == std::string::npos || text.substr(0, colon) != gGlobals->secret) return false;
  guint64 page = g_ascii_strtoull(text.c_str() + colon + 1, nullptr, 10);
  for (const auto& [view, weak] : gGlobals->engines)
    if (webkit_web_view_get_page_id(view) == page) *engine = weak.lock();
  return true;
}

// The page a request without the mark is for (a preflight, a WebSocket):
// the one whose origin it names, else the first there is.
std::shared_ptr<WebKitEngine::Impl> engineByOrigin(SoupMessageHeaders* asked) {
  const char* origin = soup_message_headers_get_one(asked, "Origin");
  const char* referer = soup_message_headers_get_one(asked, "Referer");
  std::string wanted = origin ? lower(origin) : referer ? originOf(referer) : "";
  std::shared_ptr<WebKitEngine::Impl> first;
  for (const auto& [view, weak] : gGlobals->engines) {
    auto candidate = weak.lock();
    if (!candidate || candidate->ended) continue;
    if (!wanted.empty() && originOf(candidate->pageURL) == wanted) return candidate;
    if (!first) first = candidate;
  }
  return first;
}

// ---- WebSockets: passed to their server as they are, outside the loader,
// as a browser's WebSocket goes (wss:// over TLS checked against the
// system's certificates).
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

void tunnelWebSocket(SoupServerMessage* message, bool secure) {
  GUri* uri = soup_server_message_get_uri(message);
  SoupMessageHeaders* asked = soup_server_message_get_request_headers(message);
  auto tunnel = std::make_unique<Tunnel>();
  tunnel->head = std::string("GET ") + (*g_uri_get_path(uri) ? g_uri_get_path(uri) : "/") +
                 (g_uri_get_query(uri) ? std::string("?") + g_uri_get_query(uri) : "") + " HTTP/1.1\r\n";
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, asked);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    std::string n = lower(name);
    if (n.rfind("proxy-", 0) == 0 || n == lower(kPageHeader)) continue;
    tunnel->head += std::string(name) + ": " + value + "\r\n";
  }
  tunnel->head += "\r\n";
  std::string host;
  int port = 0;
  if (secure) {
    // Inside a tunnel: the host and port are the Host header's.
    const char* given = soup_message_headers_get_one(asked, "Host");
    GUri* parsed = given ? g_uri_parse((std::string("https://") + given).c_str(), G_URI_FLAGS_NONE, nullptr) : nullptr;
    if (parsed) {
      host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
      port = g_uri_get_port(parsed);
      g_uri_unref(parsed);
    }
    if (port <= 0) port = 443;
  } else {
    host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    port = g_uri_get_port(uri) > 0 ? g_uri_get_port(uri) : 80;
  }
  tunnel->client = soup_server_message_steal_connection(message);
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_tls(client, secure);
  g_socket_client_connect_to_host_async(client, host.c_str(), static_cast<guint16>(port), nullptr, tunnelConnected,
                                        tunnel.release());
  g_object_unref(client);
}

// ---- https: the proxy ends a CONNECT's TLS itself with a certificate made
// for the host, which WebKit's network session accepts for that host alone;
// the requests inside reach the tunnels' server, and from there the loader,
// which makes and checks the connection to the server as for any load.

GTlsCertificate* leafFor(const std::string& host) {
  auto& leaves = gGlobals->leaves;
  if (auto it = leaves.find(host); it != leaves.end()) return it->second;
  std::string error;
  std::string pem = webkit::leafCertificatePEM(host, &error);
  GError* gerror = nullptr;
  GTlsCertificate* leaf = pem.empty() ? nullptr : g_tls_certificate_new_from_pem(pem.c_str(), -1, &gerror);
  if (!leaf) {
    logLine("no certificate for " + host + ": " + (gerror ? gerror->message : error));
    if (gerror) g_error_free(gerror);
    return nullptr;
  }
  webkit_network_session_allow_tls_certificate_for_host(gGlobals->session, leaf, host.c_str());
  leaves[host] = leaf;
  return leaf;
}

struct Connect {
  GIOStream* client = nullptr;
  GTlsCertificate* leaf = nullptr;
};

// The network process has the certificate (its answers come in order):
// the tunnel opens and its TLS is ended here.
void tunnelReady(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Connect> connect(static_cast<Connect*>(data));
  webkit_cookie_manager_get_accept_policy_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
  static const char kEstablished[] = "HTTP/1.1 200 Connection established\r\n\r\n";
  GError* error = nullptr;
  GIOStream* tls = nullptr;
  if (g_output_stream_write_all(g_io_stream_get_output_stream(connect->client), kEstablished,
                                sizeof kEstablished - 1, nullptr, nullptr, &error))
    tls = g_tls_server_connection_new(connect->client, connect->leaf, &error);
  if (tls) {
    GSocketAddress* loopback = g_inet_socket_address_new_from_string("127.0.0.1", 0);
    soup_server_accept_iostream(gGlobals->tunnels, tls, loopback, loopback, &error);
    g_object_unref(loopback);
    g_object_unref(tls);
  }
  if (error) {
    g_io_stream_close(connect->client, nullptr, nullptr);
    g_error_free(error);
  }
  g_object_unref(connect->client);
  webkit::GLibPump::poke();
}

void openTunnel(SoupServerMessage* message) {
  GUri* uri = soup_server_message_get_uri(message);
  std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  GTlsCertificate* leaf = host.empty() ? nullptr : leafFor(host);
  if (!leaf) {
    soup_server_message_set_status(message, SOUP_STATUS_BAD_GATEWAY, nullptr);
    return;
  }
  auto connect = std::make_unique<Connect>();
  connect->leaf = leaf;
  connect->client = soup_server_message_steal_connection(message);
  if (!connect->client) return;
  webkit_cookie_manager_get_accept_policy(gGlobals->cookies, nullptr, tunnelReady, connect.release());
}

bool isWebSocket(SoupServerMessage* message) {
  const char* scheme = g_uri_get_scheme(soup_server_message_get_uri(message));
  if (scheme && (g_ascii_strcasecmp(scheme, "ws") == 0 || g_ascii_strcasecmp(scheme, "wss") == 0)) return true;
  const char* upgrade = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Upgrade");
  return upgrade && g_ascii_strcasecmp(upgrade, "websocket") == 0;
}

// Whether the connection of a request without the page's mark (a
// preflight, a WebSocket, a CONNECT: what WebKit's network process sends on
// its own) comes from WebKit's network process; found once per connection.
bool connectedByWebKit(SoupServerMessage* message) {
  GSocket* socket = soup_server_message_get_socket(message);
  if (!socket) return false;
  static const char kKnown[] = "wv-peer";
  if (gpointer known = g_object_get_data(G_OBJECT(socket), kKnown)) return GPOINTER_TO_INT(known) == 1;
  auto portOf = [](GSocketAddress* address) -> uint16_t {
    uint16_t port = 0;
    if (address && G_IS_INET_SOCKET_ADDRESS(address))
      port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address));
    if (address) g_object_unref(address);
    return port;
  };
  uint16_t peer = portOf(g_socket_get_remote_address(socket, nullptr));
  uint16_t local = portOf(g_socket_get_local_address(socket, nullptr));
  bool ours = peer && local && webkit::loopbackPeerIsOurs(peer, local);
  g_object_set_data(G_OBJECT(socket), kKnown, GINT_TO_POINTER(ours ? 1 : 2));
  return ours;
}

// A request to the network session's proxy (`tunnel`: inside an https
// tunnel it opened). Only this process's WebKit may use it: a request needs
// the page's mark, or else must come from WebKit's network process,
// whatever its method (preflights and WebSocket upgrades too); inside a
// tunnel the CONNECT did.
void onProxyRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer tunnel) {
  SoupMessageHeaders* asked = soup_server_message_get_request_headers(message);
  std::shared_ptr<WebKitEngine::Impl> engine;
  bool marked = markedBySecret(asked, &engine);
  if (!tunnel && !marked && !connectedByWebKit(message)) {
    soup_server_message_set_status(message, SOUP_STATUS_FORBIDDEN, nullptr);
    return;
  }
  std::string_view method = soup_server_message_get_method(message);
  if (method == "CONNECT") {
    if (tunnel) {
      soup_server_message_set_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    } else {
      openTunnel(message);
    }
    return;
  }
  if (method == "GET" && isWebSocket(message)) {
    tunnelWebSocket(message, tunnel != nullptr);
    return;
  }
  if (!engine) engine = engineByOrigin(asked);
  if (!engine || engine->ended) {
    soup_server_message_set_status(message, SOUP_STATUS_FORBIDDEN, nullptr);
    return;
  }
  engine->startProxiedLoad(message, tunnel != nullptr);
}

// Where WebKit keeps the pages' data (cookies, local storage, IndexedDB)
// and its caches: in the app home's Library, as the platform's web view
// does; made 0700.
std::string webKitDirectory(const std::string& parent) {
  std::string dir = parent + "/WebKit";
  ::mkdir(parent.c_str(), 0700);
  ::mkdir(dir.c_str(), 0700);
  return dir;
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
  // Every http(s) load of WebKit goes through this loopback proxy, which
  // answers it through the web view's loader; without it there is no engine.
  SoupServer* proxy = soup_server_new("server-header", nullptr, nullptr);
  GError* error = nullptr;
  if (!soup_server_listen_local(proxy, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    failure = std::string("the WebKit engine cannot listen on the loopback: ") + (error ? error->message : "");
    if (error) g_error_free(error);
    g_object_unref(proxy);
    return failure;
  }
  webkit::GLibPump::install();
  gGlobals = new Globals;
  gGlobals->proxy = proxy;
  gGlobals->tunnels = soup_server_new("server-header", nullptr, nullptr);
  soup_server_add_handler(gGlobals->proxy, nullptr, onProxyRequest, nullptr, nullptr);
  soup_server_add_handler(gGlobals->tunnels, nullptr, onProxyRequest, GINT_TO_POINTER(1), nullptr);
  char* secret = g_uuid_string_random();
  gGlobals->secret = secret;
  g_free(secret);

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
  webkit_web_context_set_web_process_extensions_initialization_user_data(gGlobals->context,
                                                                        g_variant_new_string(gGlobals->secret.c_str()));
  webkit_web_context_set_cache_model(gGlobals->context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  // A persistent session in the app home: the pages' cookies, local storage
  // and IndexedDB outlive the process, as in the platform's web view.
  std::string data = webKitDirectory(ns::Sandbox::library());
  std::string caches = webKitDirectory(ns::Sandbox::caches());
  gGlobals->session = webkit_network_session_new(data.c_str(), caches.c_str());
  webkit_network_session_set_persistent_credential_storage_enabled(gGlobals->session, FALSE);
  gGlobals->cookies = webkit_network_session_get_cookie_manager(gGlobals->session);
  webkit_cookie_manager_set_persistent_storage(gGlobals->cookies, (data + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  webkit_cookie_manager_set_accept_policy(gGlobals->cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
  g_signal_connect(gGlobals->cookies, "changed", G_CALLBACK(webkitCookiesChanged), nullptr);
  webkit_cookie_manager_get_all_cookies(gGlobals->cookies, nullptr, storedCookiesRead, nullptr);
  g_signal_connect(gGlobals->session, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
  GSList* uris = soup_server_get_uris(gGlobals->proxy);
  int port = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  std::string address = "http://127.0.0.1:" + std::to_string(port);
  const char* const noneIgnored[] = {nullptr};
  WebKitNetworkProxySettings* proxySettings = webkit_network_proxy_settings_new(address.c_str(), noneIgnored);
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
  d.beginOwnLoad(true, nullptr);
  d.pageURL = url ? url->absoluteString() : "about:blank";
  webkit_web_view_load_html(d.view, html.c_str(), d.pageURL.c_str());
  webkit::GLibPump::poke();
}

bool WebKitEngine::loadsRequests() const { return impl_->view != nullptr; }

void WebKitEngine::loadRequest(ns::Ref<net::URLRequest> request) {
  auto& d = *impl_;
  if (!d.view || !request || !request->URL()) return;
  d.beginOwnLoad(false, request);
  WebKitURIRequest* asked = webkit_uri_request_new(request->URL()->absoluteString().c_str());
  webkit_web_view_load_request(d.view, asked);
  g_object_unref(asked);
  webkit::GLibPump::poke();
}

bool WebKitEngine::canGoBack() const { return impl_->view && webkit_web_view_can_go_back(impl_->view); }

void WebKitEngine::goBack() {
  if (!impl_->view || impl_->ended) return;
  webkit_web_view_go_back(impl_->view);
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

int WebKitEngine::proxyPortForTesting() const { return static_cast<int>(Impl::proxyPort()); }

}  // namespace web
