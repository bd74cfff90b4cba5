/*
 * Implements the web view. A main-frame load passes through a posted decision task, then
 * beginLoad(), the document fetched as a resource, and commit() into the engine; engines that load
 * requests themselves report back through navigationStarted() and documentCommitted() instead.
 * Counters keep asynchronous work in order: scheduled_ drops posted loads after stopLoading(),
 * load_ names the current main-frame load so that late completions and delegate re-entry are
 * ignored, and per-view resource tickets map to InFlight records. Host forwards the engine's
 * requests back into these private methods. The engine, the loader and the scroll view are each
 * made on first use.
 */
#include "platform/web/web_view.h"

#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/web/duktape_engine.h"
#include "platform/web/url_loading_loader.h"

namespace web {

namespace {

// Process-wide defaults; set by tests and the app's start-up, read when a
// view makes its engine or loader.
struct Defaults {
  // Guards both fields; a view copies a field under the lock and then uses its own copy.
  std::mutex mutex;
  EngineFactory engineFactory;
  std::shared_ptr<ResourceLoader> loader;
};
Defaults& defaults() {
  // Never deleted, so the defaults stay valid even during static destruction.
  static auto* d = new Defaults;  // lives for the process
  return *d;
}

// Turns a delegate's answer into a flag: a bool as it is, any nonzero integer, an ns::Number by
// its boolValue, and any other non-null object as yes. Every other kind of value is no, so a
// decision method that answers a number 0 refuses the load.
bool truthy(const rt::Value& v) {
  if (auto* b = std::get_if<bool>(&v)) return *b;
  if (auto* i = std::get_if<int64_t>(&v)) return *i != 0;
  if (auto* u = std::get_if<uint64_t>(&v)) return *u != 0;
  if (auto* id = std::get_if<rt::Id>(&v)) {
    if (auto n = ns::as<ns::Number>(*id)) return n->boolValue();
    return *id != nullptr;
  }
  return false;
}

// Lowercased so that "HTTP:" and "http:" compare alike; a missing request, URL or scheme gives "".
std::string lowerScheme(const ns::Ref<net::URLRequest>& request) {
  const ns::Ref<net::URL>& given = request ? request->URL() : nullptr;
  // A URL without a base is its own absolute URL.
  auto url = given && given->baseURL() ? given->absoluteURL() : given;
  std::string s = url ? url->scheme().value_or("") : "";
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Owned by the view through host_, so the reference it holds stays valid for as long as the engine
// it is given to.
class WebView::Host final : public EngineHost {
 public:
  explicit Host(WebView& view) : view_(view) {}
  uint64_t loadResource(ns::Ref<net::URLRequest> request, ResourceLoader::Completion done) override {
    // Engine requests take the same path as the document, with no inline body, so the resource
    // hooks see every one of them.
    return view_.startResource(std::move(request), std::nullopt, std::move(done));
  }
  void cancelResource(uint64_t ticket) override { view_.cancelResource(ticket); }
  bool navigationRequested(ns::Ref<net::URLRequest> request, NavigationType type, bool mainFrame) override {
    return view_.navigationRequested(request, type, mainFrame);
  }
  void documentDidFinish() override { view_.documentDidFinish(); }
  void documentDidFail(ns::Ref<ns::Error> error) override { view_.documentDidFail(error); }
  void loadAllowedNavigation(ns::Ref<net::URLRequest> request) override {
    // A navigation that the engine approved becomes a fresh main-frame load with no history
    // target, so it is appended to the history.
    if (request && request->URL()) view_.beginLoad(HistoryEntry{std::move(request), std::nullopt}, std::nullopt);
  }
  void navigationStarted(ns::Ref<net::URLRequest> request) override {
    if (request && request->URL()) view_.navigationStarted(std::move(request));
  }
  void documentCommitted(ns::Ref<net::URL> url) override { view_.documentCommitted(std::move(url)); }
  void pageDidScroll(double x, double y, double contentWidth, double contentHeight) override {
    auto& scroll = view_.scrollView();
    scroll->setContentSize(rt::Size{contentWidth, contentHeight});
    scroll->setContentOffset(rt::Point{x, y});  // tells the scroll view's delegate when it moved
  }

 private:
  WebView& view_;
};

WebView::WebView() : host_(std::make_unique<Host>(*this)) {}

WebView::WebView(rt::Rect frame) : ui::View(frame), host_(std::make_unique<Host>(*this)) {}

WebView::~WebView() {
  // The engine goes first because its page cancels its loads through the host, into
  // cancelResource(), which still needs resources_ and loader_. Resources that have not started
  // are not cancelled here; their posted tasks find the view gone and stop.
  engine_.reset();  // its page cancels what it still loads, through this view
  if (loader_) {
    for (auto& [ticket, flight] : resources_)
      if (flight.started) loader_->cancel(flight.loaderTicket);
  }
}

rt::Ref<WebView> WebView::make(rt::Rect frame) { return std::make_shared<WebView>(frame); }

// ---------------------------------------------------------------------------
// Engine and loader

Engine& WebView::engine() {
  if (!engine_) {
    // Precedence: this view's factory, then the process default, copied under the lock, then
    // Duktape's.
    EngineFactory factory = engineFactory_;
    if (!factory) {
      std::lock_guard lock(defaults().mutex);
      factory = defaults().engineFactory;
    }
    if (!factory) factory = DuktapeEngine::factory();
    engine_ = factory(*host_);
  }
  return *engine_;
}

void WebView::setEngineFactory(EngineFactory factory) {
  // The current page goes with the engine; the next engine() call makes a new one with the new
  // factory.
  engine_.reset();
  engineFactory_ = std::move(factory);
}

void WebView::setDefaultEngineFactory(EngineFactory factory) {
  std::lock_guard lock(defaults().mutex);
  defaults().engineFactory = std::move(factory);
}

ResourceLoader& WebView::resourceLoader() {
  if (!loader_) {
    {
      std::lock_guard lock(defaults().mutex);
      loader_ = defaults().loader;
    }
    // Once chosen, the loader stays: later changes to the process default do not reach this view.
    if (!loader_) loader_ = URLLoadingResourceLoader::shared();
  }
  return *loader_;
}

void WebView::setResourceLoader(std::shared_ptr<ResourceLoader> loader) { loader_ = std::move(loader); }

void WebView::setDefaultResourceLoader(std::shared_ptr<ResourceLoader> loader) {
  std::lock_guard lock(defaults().mutex);
  defaults().loader = std::move(loader);
}

// ---------------------------------------------------------------------------
// Views

const rt::Ref<ui::ScrollView>& WebView::scrollView() {
  if (!scrollView_) {
    // Fills the view's bounds; setFrame() keeps it in step.
    scrollView_ = std::make_shared<ui::ScrollView>(rt::Rect{{0, 0}, frame().size});
    scrollView_->setDelegate(self());
    addSubview(scrollView_);
  }
  return scrollView_;
}

void WebView::scrollViewDidScroll(const rt::Ref<ui::ScrollView>&) {}

void WebView::setFrame(rt::Rect frame) {
  ui::View::setFrame(frame);
  if (scrollView_) scrollView_->setFrame(rt::Rect{{0, 0}, frame.size});
}

// ---------------------------------------------------------------------------
// Loading

void WebView::loadRequest(const ns::Ref<net::URLRequest>& request) {
  DISPATCH_ASSERT_MAIN_THREAD();
  if (!request || !request->URL()) return;
  // A copy, so later changes to the caller's request cannot alter the history entry. A missing
  // main document URL defaults to the request's own URL.
  auto own = request->mutableCopy();
  if (!own->mainDocumentURL()) own->setMainDocumentURL(own->URL());
  schedule(HistoryEntry{own, std::nullopt}, NavigationType::Other, std::nullopt);
}

void WebView::loadHTMLString(const std::string& html, const ns::Ref<net::URL>& baseURL) {
  DISPATCH_ASSERT_MAIN_THREAD();
  auto url = baseURL ? baseURL : net::URL::URLWithString("about:blank");
  auto request = net::URLRequest::requestWithURL(url);
  request->setMainDocumentURL(url);
  schedule(HistoryEntry{request, html}, NavigationType::Other, std::nullopt);
}

void WebView::reload() {
  if (history_.empty()) return;
  // Reuses the current entry, including its HTML text, and targets its own index, so the commit
  // replaces that slot instead of appending.
  schedule(history_[historyIndex_], NavigationType::Reload, historyIndex_);
}

bool WebView::canGoBack() const {
  // When the engine loads requests itself it keeps the page history, so its answer counts and
  // history_ is not consulted.
  if (engine_ && engine_->loadsRequests()) return engine_->canGoBack();
  return !history_.empty() && historyIndex_ > 0;
}

void WebView::goBack() {
  if (!canGoBack()) return;
  // The engine keeps the page's history; its decision asks the delegate.
  if (engine_ && engine_->loadsRequests()) return engine_->goBack();
  // Targets the previous index, so the commit overwrites that entry and moves historyIndex_ back
  // by one.
  schedule(history_[historyIndex_ - 1], NavigationType::BackForward, historyIndex_ - 1);
}

void WebView::stopLoading() {
  // Every schedule task already posted holds the old value and so drops itself.
  ++scheduled_;
  interrupt();
  if (engine_) engine_->stopLoading();
}

void WebView::schedule(HistoryEntry entry, NavigationType type, std::optional<size_t> historyTarget) {
  std::weak_ptr<rt::Object> weak = weak_from_this();
  uint64_t ticket = scheduled_;
  dispatch::RunLoop::main().post([weak, entry = std::move(entry), type, historyTarget, ticket] {
    auto view = std::static_pointer_cast<WebView>(weak.lock());
    // The view is gone, or stopLoading() ran after this was posted.
    if (!view || view->scheduled_ != ticket) return;
    if (view->shouldStart(entry.request, type)) view->beginLoad(entry, historyTarget);
  });
}

bool WebView::shouldStart(const ns::Ref<net::URLRequest>& request, NavigationType type) {
  rt::Id me = self();
  rt::Id target = delegate_.lock();
  // When self() yields nothing, no delegate is asked and the load proceeds.
  rt::MethodRef decide = me ? decideLookup_.find(target, kShouldStartLoadOperation) : nullptr;
  if (!decide) return true;
  // The navigation type is passed to the delegate as an integer.
  const rt::Value arguments[] = {rt::Value(me), rt::Value(rt::Id(request)), rt::Value(static_cast<int64_t>(type))};
  return truthy(rt::sendMethod(target, decide, arguments));
}

void WebView::tell(const char* operation, const ns::Ref<ns::Error>& error) {
  rt::Id me = self();  // also keeps this view alive while the delegate runs
  rt::Id target = delegate_.lock();
  // A delegate that lacks the operation is not called. With an error the delegate gets (view,
  // error), without one just (view).
  rt::MethodRef method = me ? rt::lookupMethod(target, operation) : nullptr;
  if (!method) return;
  if (error) {
    const rt::Value arguments[] = {rt::Value(me), rt::Value(rt::Id(error))};
    rt::sendMethod(target, method, arguments);
  } else {
    const rt::Value arguments[] = {rt::Value(me)};
    rt::sendMethod(target, method, arguments);
  }
}

void WebView::beginLoad(HistoryEntry entry, std::optional<size_t> historyTarget) {
  std::string scheme = lowerScheme(entry.request);
  bool blank = scheme == "about";
  // HTML text and about: always load; any other scheme must be one the engine can load, or nothing
  // happens at all — not even did-start.
  if (!entry.html && !blank && !isLoadableScheme(scheme)) return;  // nothing this view can load
  // The previous load ends first, with did-fail cancelled if it was in progress.
  interrupt();
  uint64_t load = ++load_;
  loading_ = true;
  committed_ = false;
  rt::Id keep = self();
  tell(kDidStartLoadOperation);
  // The did-start delegate may call stopLoading() or start another load, either of which bumps
  // load_.
  if (load_ != load) return;  // the delegate stopped it or started another
  std::optional<std::string> body = entry.html;
  // about: without HTML text loads an empty document.
  if (!body && blank) body = std::string();
  if (!body && engine().loadsRequests()) {
    // The engine loads the document itself, through loadResource().
    pending_ = entry;
    pendingHistory_ = historyTarget;
    engine().loadRequest(entry.request);
    return;
  }
  std::weak_ptr<rt::Object> weak = weak_from_this();
  documentTicket_ = startResource(
      entry.request, std::move(body),
      [weak, load, entry, historyTarget](std::shared_ptr<const Resource> resource, ns::Ref<ns::Error> error) {
        auto view = std::static_pointer_cast<WebView>(weak.lock());
        // A completion for a load that was interrupted or replaced is ignored.
        if (!view || view->load_ != load) return;
        view->documentTicket_ = 0;
        if (error || !resource) {
          view->loading_ = false;
          // Bumping load_ ends this load, so nothing later of it counts.
          ++view->load_;
          view->tell(kDidFailLoadOperation, error ? error : urlError(kURLErrorUnknown, "no document"));
          return;
        }
        view->commit(entry, *resource, historyTarget);
      });
}

void WebView::commit(const HistoryEntry& entry, const Resource& document, std::optional<size_t> historyTarget) {
  HistoryEntry shown = entry;
  auto finalURL = document.response ? document.response->URL() : nullptr;
  // After a redirect the final URL differs, and the stored entry gets a copy of the request
  // carrying that URL, so the caller's request is left unchanged.
  if (finalURL && entry.request->URL() && !finalURL->isEqual(entry.request->URL().get())) {
    shown.request = entry.request->mutableCopy();
    shown.request->setURL(finalURL);
  }
  request_ = shown.request;
  if (historyTarget && *historyTarget < history_.size()) {
    history_[*historyTarget] = shown;
    historyIndex_ = *historyTarget;
  } else {
    // Forward entries are dropped before appending. For example, with [A, B, C] at index 0, a new
    // load D resizes to [A] and pushes, giving [A, D] at index 1. The empty check stops resize(1)
    // from adding a blank entry.
    if (!history_.empty()) history_.resize(historyIndex_ + 1);
    history_.push_back(shown);
    historyIndex_ = history_.size() - 1;
  }
  committed_ = true;
  ++documentNumber_;
  engine().loadDocument(document.body, shown.request->URL());
}

void WebView::navigationStarted(ns::Ref<net::URLRequest> request) {
  rt::Id keep = self();
  // Without stopping the engine, since the engine has already replaced the navigation; the earlier
  // load still gets its cancelled did-fail.
  interrupt(false);  // the engine's new navigation replaced the one in progress
  loading_ = true;
  committed_ = false;
  ++load_;
  pending_ = HistoryEntry{std::move(request), std::nullopt};
  pendingHistory_.reset();
  tell(kDidStartLoadOperation);
}

void WebView::documentCommitted(ns::Ref<net::URL> url) {
  // Only the first commit of a load that is still pending counts.
  if (!loading_ || committed_ || !pending_) return;
  HistoryEntry shown = *pending_;
  pending_.reset();
  // The URL the engine reports overrides the requested one.
  if (url && (!shown.request->URL() || !url->isEqual(shown.request->URL().get()))) {
    shown.request = shown.request->mutableCopy();
    shown.request->setURL(url);
  }
  request_ = shown.request;
  // Follows the same history rule as commit().
  if (pendingHistory_ && *pendingHistory_ < history_.size()) {
    history_[*pendingHistory_] = shown;
    historyIndex_ = *pendingHistory_;
  } else {
    if (!history_.empty()) history_.resize(historyIndex_ + 1);
    history_.push_back(shown);
    historyIndex_ = history_.size() - 1;
  }
  pendingHistory_.reset();
  committed_ = true;
  ++documentNumber_;
}

void WebView::documentDidFinish() {
  // Finishing needs a committed document; a load still waiting for its commit is not finished
  // here.
  if (!loading_ || !committed_) return;
  loading_ = false;
  committed_ = false;
  ++load_;
  tell(kDidFinishLoadOperation);
}

void WebView::documentDidFail(const ns::Ref<ns::Error>& error) {
  // Failing needs a load that is either committed or still pending.
  if (!loading_ || (!committed_ && !pending_)) return;
  pending_.reset();
  loading_ = false;
  committed_ = false;
  ++load_;
  tell(kDidFailLoadOperation, error ? error : urlError(kURLErrorUnknown, "the page ended"));
}

void WebView::interrupt(bool stopEngine) {
  pending_.reset();
  // The document resource is cancelled even when no load was in progress.
  if (documentTicket_) {
    cancelResource(documentTicket_);
    documentTicket_ = 0;
  }
  bool wasLoading = loading_;
  ++load_;
  loading_ = false;
  committed_ = false;
  // Delegates hear did-fail only for a load that had sent did-start.
  if (!wasLoading) return;
  if (engine_ && stopEngine) engine_->stopLoading();
  tell(kDidFailLoadOperation, urlError(kURLErrorCancelled, "cancelled", request_ ? request_->URL().get() : nullptr));
}

bool WebView::navigationRequested(const ns::Ref<net::URLRequest>& request, NavigationType type, bool mainFrame) {
  if (!request || !request->URL()) return false;
  rt::Id keep = self();
  if (!shouldStart(request, type)) return false;
  // The view takes over a main-frame navigation and answers false, so the engine does not load it
  // itself. A subframe loads when the delegate allows it and its scheme is loadable.
  if (mainFrame) {
    beginLoad(HistoryEntry{request, std::nullopt}, std::nullopt);
    return false;
  }
  return isLoadableScheme(lowerScheme(request));
}

Evaluation WebView::evaluateScript(std::string_view script, size_t maxResultBytes) {
  DISPATCH_ASSERT_MAIN_THREAD();
  // Calling this before any load makes the engine at once.
  return engine().evaluateScript(script, maxResultBytes);
}

Evaluation WebView::callFunction(const FunctionCall& call) {
  DISPATCH_ASSERT_MAIN_THREAD();
  return engine().callFunction(call);
}

std::string WebView::stringByEvaluatingJavaScriptFromString(std::string_view script) {
  DISPATCH_ASSERT_MAIN_THREAD();
  return engine().evaluate(script);
}

// ---------------------------------------------------------------------------
// Resources

rt::Id WebView::identifierForInitialRequest(const ns::Ref<net::URLRequest>&) {
  // lastIdentifier_ starts at -1, so the identifiers count 0, 1, 2 and so on.
  return ns::num(static_cast<long long>(++lastIdentifier_));
}

void WebView::resourceDidFinish(const rt::Id&) {}

void WebView::resourceDidFail(const rt::Id&, const ns::Ref<ns::Error>&) {}

uint64_t WebView::startResource(ns::Ref<net::URLRequest> request, std::optional<std::string> body,
                                ResourceLoader::Completion done) {
  // Every request of the page carries the browser's user agent, as the
  // platform's web view sends it; URL protocols tell the view's loads by it.
  if (request && !request->valueForHTTPHeaderField("User-Agent")) {
    request = request->mutableCopy();
    request->setValue(std::string_view(kUserAgent), "User-Agent");
  }
  // A view-side ticket, separate from the loader's ticket, which is stored later in the InFlight
  // record.
  uint64_t ticket = ++lastTicket_;
  resources_[ticket] = InFlight{};
  std::weak_ptr<rt::Object> weak = weak_from_this();
  // Started in a task of its own, so that the hooks never run inside a
  // page's script; also while an engine waits for its page.
  postSeamTask([weak, ticket, request = std::move(request), body = std::move(body),
                done = std::move(done)]() mutable {
    auto view = std::static_pointer_cast<WebView>(weak.lock());
    // When the record is gone or the view has been freed, done never runs.
    if (!view || !view->resources_.count(ticket)) return;
    // Cancelled before the start hook ran: done gets a cancelled error, and no hook is called, so
    // there is no start without an end.
    if (view->resources_[ticket].cancelled) {
      view->resources_.erase(ticket);
      done(nullptr, urlError(kURLErrorCancelled, "cancelled", request->URL().get()));
      return;
    }
    rt::Id identifier = view->identifierForInitialRequest(request);
    // Erases the record, calls exactly one end hook and then done, so each start hook is matched
    // by one end.
    auto finish = [weak, ticket, identifier, done = std::move(done)](std::shared_ptr<const Resource> resource,
                                                                     ns::Ref<ns::Error> error) {
      auto view = std::static_pointer_cast<WebView>(weak.lock());
      if (!view) return;
      view->resources_.erase(ticket);
      if (error) {
        view->resourceDidFail(identifier, error);
      } else {
        view->resourceDidFinish(identifier);
      }
      done(std::move(resource), std::move(error));
    };
    auto it = view->resources_.find(ticket);
    // The start hook may have re-entered and cancelled this resource.
    if (it == view->resources_.end() || it->second.cancelled) {  // cancelled from inside the start hook
      finish(nullptr, urlError(kURLErrorCancelled, "cancelled", request->URL().get()));
      return;
    }
    // An inline body needs no loader: it gets a made-up text/html, utf-8 response carrying the
    // body's length.
    if (body) {
      auto resource = std::make_shared<Resource>();
      resource->response = net::URLResponse::make(request->URL(), "text/html", static_cast<int64_t>(body->size()), "utf-8");
      resource->body = std::move(*body);
      finish(std::move(resource), nullptr);
      return;
    }
    // Once started is set, cancelResource() goes to the loader with loaderTicket instead of
    // setting the cancelled flag.
    it->second.started = true;
    it->second.loaderTicket = view->resourceLoader().load(request, std::move(finish));
  });
  return ticket;
}

void WebView::cancelResource(uint64_t ticket) {
  auto it = resources_.find(ticket);
  if (it == resources_.end()) return;
  // A started resource is cancelled at the loader, which later completes it through finish. One
  // not yet started is only flagged, and its posted task completes it as cancelled.
  if (it->second.started) {
    resourceLoader().cancel(it->second.loaderTicket);
  } else {
    it->second.cancelled = true;
  }
}

}  // namespace web

namespace {
ns::Ref<ns::String> textResult(std::string s) { return ns::str(std::move(s)); }
}  // namespace

// Registers the view's runtime methods. The raw methods unpack their arguments by hand, and any
// argument that is missing or is not an object becomes an empty value.
RT_DEFINE_CLASS(web::WebView, [](rt::ClassBuilder<web::WebView>& b) {
  using web::WebView;
  b.method("loadRequest:", &WebView::loadRequest);
  b.rawMethod("loadHTMLString:baseURL:", "v@:@@", [](const rt::Id& self, std::span<const rt::Value> args) -> rt::Value {
    auto view = rt::cast<WebView>(self);
    if (!view || args.size() < 2) return {};
    auto* html = std::get_if<rt::Id>(&args[0]);
    auto* base = std::get_if<rt::Id>(&args[1]);
    // Non-object HTML loads "", and a base that does not cast to a URL becomes nil, which loads
    // about:blank.
    view->loadHTMLString(html ? ns::textOf(*html).value_or("") : "", base ? rt::cast<net::URL>(*base) : nullptr);
    return {};
  });
  b.method("reload", &WebView::reload);
  b.method("stopLoading", &WebView::stopLoading);
  b.method("canGoBack", &WebView::canGoBack);
  b.method("goBack", &WebView::goBack);
  b.method("isLoading", &WebView::isLoading);
  b.rawMethod("request", "@@:", [](const rt::Id& self, std::span<const rt::Value>) -> rt::Value {
    auto view = rt::cast<WebView>(self);
    return view ? rt::Value(rt::Id(view->request())) : rt::Value{};
  });
  b.rawMethod("stringByEvaluatingJavaScriptFromString:", "@@:@",
              [](const rt::Id& self, std::span<const rt::Value> args) -> rt::Value {
                auto view = rt::cast<WebView>(self);
                auto* script = args.empty() ? nullptr : std::get_if<rt::Id>(&args[0]);
                // A missing or non-object script answers an empty value, not an empty string.
                if (!view || !script) return {};
                return rt::Value(rt::Id(textResult(view->stringByEvaluatingJavaScriptFromString(
                    ns::textOf(*script).value_or("")))));
              });
  b.method("delegate", &WebView::delegate);
  b.method("setDelegate:", &WebView::setDelegate);
  b.rawMethod("scrollView", "@@:", [](const rt::Id& self, std::span<const rt::Value>) -> rt::Value {
    auto view = rt::cast<WebView>(self);
    return view ? rt::Value(rt::Id(view->scrollView())) : rt::Value{};
  });
  b.method("scrollViewDidScroll:", &WebView::scrollViewDidScroll);
})
