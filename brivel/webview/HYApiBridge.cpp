#include "brivel/webview/HYApiBridge.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <mutex>

#include "brivel/bridge/HYJSExecutor.h"
#include "brivel/bridge/HYRegister.h"
#include "brivel/bridge/NSObject+Selector.h"
#include "brivel/log/HYLogger.h"
#include "brivel/webview/HYWebView.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/file_util.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/trace.h"
#include "platform/web/web_view.h"

namespace {


std::atomic<bool> gJSLogOpen{true};

// The page script text, read once (main thread in practice; locked anyway).
struct PageScript {
  std::mutex mutex;
  std::optional<std::string> text;
};
PageScript& pageScriptState() {
  static auto* state = new PageScript;  // lives for the process
  return *state;
}

std::optional<std::string> readPageScript() {
  auto path = ns::Bundle::main()->pathForResource(HYApiBridge::kPageScriptName, HYApiBridge::kPageScriptType);
  if (!path) {
    HYLogF("page script %s.%s not found", HYApiBridge::kPageScriptName, HYApiBridge::kPageScriptType);
    return std::nullopt;
  }
  std::string error;
  auto bytes = ns::readWholeFile(*path, &error);
  if (!bytes) {
    HYLogF("page script %s not read: %s", *path, error);
    return std::nullopt;
  }
  return std::string(bytes->begin(), bytes->end());
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool flagOf(const rt::Value& v) { return rt::ValueTraits<bool>::fromValue(v); }

// One trace line per dispatched call: the registered name and the method
// that a handler answers, never the arguments.
void traceCall(const std::string& jsName, const std::string& method) {
  if (ns::Trace::enabled()) ns::Trace::emit("bridge", jsName + " " + method);
}

// A call that no handler answers is dropped without an answer or a log line;
// the trace names it, so that a module the app forgot to register shows.
void traceDropped(const std::string& jsName, const std::optional<std::string>& method) {
  if (ns::Trace::enabled())
    ns::Trace::emit("bridge", "dropped " + jsName + " " + method.value_or("(no method)") + ": no handler");
}

// The shown page's host, with its port when the URL names one (for log lines).
std::optional<std::string> hostOfPage(const rt::Ref<HYWebView>& webView) {
  rt::Ref<net::URL> page = HYApiBridge::shownPageURL(webView);
  std::optional<std::string> host = page ? page->host() : std::nullopt;
  std::optional<std::string> port = page ? page->portString() : std::nullopt;
  if (host && port && !port->empty()) *host += ":" + *port;
  return host;
}

// The default port of the schemes whose pages may signal; 0 for others.
int64_t defaultPortOf(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return 0;
}

// An allow-list entry "host" or "host:port" ("[v6]" or "[v6]:port"); the
// port is nullopt when the entry names none, and -1 when what follows the
// host is no port, so that the entry matches nothing.
std::pair<std::string_view, std::optional<int64_t>> splitEntry(std::string_view entry) {
  size_t hostEnd = entry.size();
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    hostEnd = close == std::string_view::npos ? entry.size() : close + 1;
  } else if (size_t colon = entry.find(':'); colon != std::string_view::npos &&
                                             entry.find(':', colon + 1) == std::string_view::npos) {
    hostEnd = colon;
  }
  std::string_view host = entry.substr(0, hostEnd), rest = entry.substr(hostEnd);
  if (rest.empty()) return {host, std::nullopt};
  std::string_view digits = rest.substr(1);
  if (rest.front() != ':' || digits.empty() || digits.size() > 5 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {host, -1};
  return {host, std::stoll(std::string(digits))};
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation and release

HYApiBridge::HYApiBridge() {
  PageScript& state = pageScriptState();
  std::lock_guard lock(state.mutex);
  if (!state.text) {
    state.text = readPageScript();
    // Evaluated after every load of every page: the engine keeps it
    // compiled for the process.
    if (state.text) web::SharedScripts::add(*state.text);
  }
}

HYApiBridge::~HYApiBridge() {
  attachApiScheme_.reset();
  userDelegate_.reset();
  // The web view's references to this bridge are weak and have expired; make
  // the view forget them, unless it has been given another delegate since.
  if (auto view = webView_.lock()) {
    if (!view->delegate()) view->setDelegate(nullptr);
    if (!view->progressDelegate()) view->setProgressDelegate(nullptr);
  }
}

rt::Ref<HYApiBridge> HYApiBridge::apiBridgeWithWebView(const rt::Ref<HYWebView>& webView, const rt::Id& delegate) {
  auto bridge = std::make_shared<HYApiBridge>();
  bridge->webviewSetting(webView, delegate);
  return bridge;
}

void HYApiBridge::webviewSetting(const rt::Ref<HYWebView>& webView, const rt::Id& delegate) {
  if (!webView) return;
  if (delegate) userDelegate_ = delegate;
  webView_ = webView;
  webView->setDelegate(self());
  webView->setProgressDelegate(self());
}

// ---------------------------------------------------------------------------
// Web-view delegate

bool HYApiBridge::webView_shouldStartLoadWithRequest(const rt::Ref<HYWebView>& webView,
                                                     const ns::Ref<net::URLRequest>& request,
                                                     int64_t navigationType) {
  rt::Id keep = self();  // the app's delegate or a handler may release this bridge
  const ns::Ref<net::URL>& url = webView && request ? request->URL() : nullptr;
  auto absolute = url ? url->absoluteURL() : nullptr;
  if (absolute) {
    std::optional<std::string> scheme = absolute->scheme();
    if (scheme && *scheme == kSignalScheme) signal(webView);
  }
  rt::Id delegate = userDelegate_.lock();
  rt::MethodRef decide = decideLookup_.find(delegate, web::WebView::kShouldStartLoadOperation);
  if (!decide) return false;
  const rt::Value arguments[] = {rt::Value(rt::Id(webView)), rt::Value(rt::Id(request)), rt::Value(navigationType)};
  return flagOf(rt::sendMethod(delegate, decide, arguments));
}

void HYApiBridge::webViewDidStartLoad(const rt::Ref<HYWebView>& webView) {
  forward(web::WebView::kDidStartLoadOperation, {rt::Value(rt::Id(webView))});
}

void HYApiBridge::webViewDidFinishLoad(const rt::Ref<HYWebView>& webView) {
  rt::Id keep = self();
  if (webView) {
    if (std::optional<std::string> script = pageScript()) {
      if (HYJSExecutor::callJS(std::string(kBridgeCheckScript), webView) != "true") {
        HYJSExecutor::callJS(*script, webView);
      }
    }
  }
  forward(web::WebView::kDidFinishLoadOperation, {rt::Value(rt::Id(webView))});
}

void HYApiBridge::webView_didFailLoadWithError(const rt::Ref<HYWebView>& webView, const ns::Ref<ns::Error>& error) {
  // A nil error is passed on as nil: the delegate's operation takes two
  // arguments whatever they hold.
  forward(web::WebView::kDidFailLoadOperation, {rt::Value(rt::Id(webView)), rt::Value(rt::Id(error))});
}

void HYApiBridge::forward(const char* operation, std::initializer_list<rt::Value> arguments) {
  rt::Id keep = self();
  rt::Id delegate = userDelegate_.lock();
  if (rt::MethodRef method = rt::lookupMethod(delegate, operation))
    rt::sendMethod(delegate, method, std::span<const rt::Value>(arguments.begin(), arguments.size()));
}

void HYApiBridge::webView_identifierForInitialRequest(const rt::Ref<HYWebView>& webView,
                                                      const ns::Ref<net::URLRequest>& request) {
  rt::Id keep = self();
  Selector::performSelectorSafetyWithArgs(userDelegate_.lock(), kHYIdentifierForInitialRequestOperation,
                                          {rt::Value(rt::Id(webView)), rt::Value(rt::Id(request))});
}

void HYApiBridge::webView_didReceiveResourceNumber(const rt::Ref<HYWebView>& webView, int32_t completed,
                                                   int32_t total) {
  rt::Id keep = self();
  Selector::performSelectorSafetyWithArgs(
      userDelegate_.lock(), kHYDidReceiveResourceNumberOperation,
      {rt::Value(rt::Id(webView)), rt::Value(static_cast<int64_t>(completed)), rt::Value(static_cast<int64_t>(total))});
}

// ---------------------------------------------------------------------------
// Sender check

void HYApiBridge::setAllowedHosts(std::vector<std::string> hosts) { allowedHosts_ = std::move(hosts); }

bool HYApiBridge::hostIsInDomain(const std::optional<std::string>& host, std::string_view domain) {
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  if (!host || host->empty() || domain.empty()) return false;
  std::string h = lower(*host), d = lower(domain);
  if (h == d) return true;
  // A label before the dot: ".example.com" is no host under example.com.
  return h.size() > d.size() + 1 && h.ends_with(d) && h[h.size() - d.size() - 1] == '.';
}

rt::Ref<net::URL> HYApiBridge::shownPageURL(const rt::Ref<web::WebView>& webView) {
  if (!webView || !webView->request() || !webView->request()->URL()) return nullptr;
  return webView->request()->URL()->absoluteURL();  // nil when the resolved text does not parse
}

bool HYApiBridge::pageIsAllowed(const std::vector<std::string>& allowed, const rt::Ref<net::URL>& page) {
  if (allowed.empty()) return true;
  if (!page) return false;
  std::optional<std::string> host = page->host();
  const int64_t defaultPort = defaultPortOf(lower(page->scheme().value_or("")));
  if (!host || host->empty() || defaultPort == 0) return false;
  // "http://h:/" has an empty port, which means the default one.
  std::optional<std::string> portText = page->portString();
  std::optional<int64_t> port = portText && !portText->empty() ? page->port() : defaultPort;
  if (!port) return false;  // more digits than any port has
  for (const std::string& entry : allowed) {
    if (!entry.empty() && entry.front() == '.') {
      if (*port == defaultPort && hostIsInDomain(host, entry)) return true;
      continue;
    }
    auto [entryHost, entryPort] = splitEntry(entry);
    if (entryHost.empty() || lower(entryHost) != lower(*host)) continue;
    if (*port == entryPort.value_or(defaultPort)) return true;
  }
  return false;
}

bool HYApiBridge::senderIsAllowed(const rt::Ref<HYWebView>& webView) const {
  return allowedHosts_.empty() || pageIsAllowed(allowedHosts_, shownPageURL(webView));
}

// ---------------------------------------------------------------------------
// Signal and pump

namespace {

HYApiBridge::Clock& pumpClock() {
  static auto* clock = new HYApiBridge::Clock;  // lives for the process; main thread
  return *clock;
}

std::chrono::steady_clock::time_point now() {
  const auto& clock = pumpClock();
  return clock ? clock() : std::chrono::steady_clock::now();
}

// A positive whole number of the settings, else the fallback.
int64_t positiveSetting(const char* key, int64_t fallback) {
  double value = ns::Settings::shared().number(key, static_cast<double>(fallback));
  return value >= 1 && value < 9e15 ? static_cast<int64_t>(value) : fallback;
}

// The pump's flag, set for as long as the scope lives: a handler that throws
// cannot leave the bridge pumping.
class PumpScope {
 public:
  explicit PumpScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~PumpScope() { flag_ = false; }
  PumpScope(const PumpScope&) = delete;
  PumpScope& operator=(const PumpScope&) = delete;

 private:
  bool& flag_;
};

}  // namespace

void HYApiBridge::setClockForTesting(Clock clock) { pumpClock() = std::move(clock); }

void HYApiBridge::signal(const rt::Ref<HYWebView>& webView) {
  DISPATCH_ASSERT_MAIN_THREAD();
  if (!senderIsAllowed(webView)) {
    // A page off the list may signal at every call: one line per page.
    if (webView && refusalLoggedFor_ != webView->documentNumber()) {
      refusalLoggedFor_ = webView->documentNumber();
      HYLogF("signal ignored: the page's host %@ is not allowed", hostOfPage(webView).value_or("(none)"));
    }
    return;
  }
  if (pumping_) {
    signalPending_ = true;
    return;
  }
  // A page that signals in a loop with nothing queued (a frame of its own
  // set to "hynative" URLs thousands of times a millisecond) would cost two
  // evaluations per signal: past a few such signals in one turn of the run
  // loop, further signals wait for the tasks queued before them and are
  // handled by one pump after them.
  if (coalescing_) {
    signalWaiting_ = true;
    return;
  }
  fetchedAny_ = false;
  runPumps(webView, true);
  if (!fetchedAny_) countEmptySignal(webView);
}

void HYApiBridge::countEmptySignal(const rt::Ref<HYWebView>& webView) {
  if (++emptySignals_ == 1) {
    // The turn ends when the tasks queued until now have run.
    std::weak_ptr<rt::Object> weakSelf = weak_from_this();
    std::weak_ptr<HYWebView> weakView = webView;
    dispatch::RunLoop::main().post([weakSelf, weakView] {
      auto bridge = std::static_pointer_cast<HYApiBridge>(weakSelf.lock());
      if (!bridge) return;
      bridge->emptySignals_ = 0;
      bridge->coalescing_ = false;
      if (!bridge->signalWaiting_) return;
      bridge->signalWaiting_ = false;
      if (auto view = weakView.lock()) bridge->signal(view);
    });
  }
  if (emptySignals_ >= kMaxEmptySignalsPerTurn) coalescing_ = true;
}

void HYApiBridge::onNotified(const rt::Ref<HYWebView>& webView) { pump(webView, false); }

void HYApiBridge::pump(const rt::Ref<HYWebView>& webView, bool prepareFirst) {
  DISPATCH_ASSERT_MAIN_THREAD();
  if (!webView) return;
  if (pumping_) {
    signalPending_ = true;
    return;
  }
  runPumps(webView, prepareFirst);
}

void HYApiBridge::runPumps(const rt::Ref<HYWebView>& webView, bool prepareFirst) {
  rt::Id keepSelf = self();        // a handler may release this bridge
  rt::Ref<HYWebView> keepView = webView;  // or the web view
  PumpScope scope(pumping_);
  // Read again only when the settings have changed.
  uint64_t generation = ns::Settings::shared().generation();
  if (limitsRead_ != generation) {
    limitsRead_ = generation;
    limits_.maxBatchBytes = static_cast<size_t>(positiveSetting(kMaxBatchBytesSetting, kDefaultMaxBatchBytes));
    limits_.slice = std::chrono::milliseconds(positiveSetting(kPumpSliceSetting, kDefaultPumpSliceMs));
    limits_.slowHandler = std::chrono::milliseconds(positiveSetting(kSlowHandlerSetting, kDefaultSlowHandlerMs));
  }
  bool prepare = prepareFirst;
  for (;;) {
    if (prepare) HYJSExecutor::evaluateJS(kPrepareScript, webView, 0);  // its result is not read
    if (!pumpBatches(webView)) {
      // A bound stopped this pump: the rest (and a signal that came
      // meanwhile) is handled by a further pump on the main run loop.
      postContinuation(webView);
      break;
    }
    if (!signalPending_) break;
    signalPending_ = false;
    prepare = true;
  }
}

void HYApiBridge::postContinuation(const rt::Ref<HYWebView>& webView) {
  if (continuationPosted_) return;
  continuationPosted_ = true;
  std::weak_ptr<rt::Object> weakSelf = weak_from_this();
  std::weak_ptr<HYWebView> weakView = webView;
  dispatch::RunLoop::main().post([weakSelf, weakView] {
    auto bridge = std::static_pointer_cast<HYApiBridge>(weakSelf.lock());
    if (!bridge) return;
    bridge->continuationPosted_ = false;
    // A further series of fetches: prepared like every other.
    if (auto view = weakView.lock()) bridge->pump(view, true);
  });
}

bool HYApiBridge::pumpBatches(const rt::Ref<HYWebView>& webView) {
  auto sliceEnd = now() + limits_.slice;
  int emptyInARow = 0;
  for (int batchIndex = 0; batchIndex < kMaxBatchesPerPump; ++batchIndex) {
    // The page may have changed since the signal was let through: a further
    // pump runs later from the run loop, and a handler may run the loop
    // itself. Another page's queue is fetched only if it may signal too.
    if (!senderIsAllowed(webView)) {
      if (webView && refusalLoggedFor_ != webView->documentNumber()) {
        refusalLoggedFor_ = webView->documentNumber();
        HYLogF("pump stopped: the page's host %@ is not allowed", hostOfPage(webView).value_or("(none)"));
      }
      return true;
    }
    if (batchIndex > 0 && now() >= sliceEnd) return false;
    Fetch outcome = Fetch::Empty;
    std::string text = fetchText(webView, outcome);
    if (outcome == Fetch::Empty) return true;
    fetchedAny_ = true;
    if (outcome == Fetch::TooLarge) return false;  // the rest of the queue comes later
    // The common batch, one call, is read straight into its parts.
    if (std::optional<HYClassParser::Record> one = HYClassParser::readSingleRecordBatch(text)) {
      emptyInARow = 0;
      dispatch(webView, *one);
      continue;
    }
    rt::Id batch = parseBatch(text);
    if (!batch) return true;
    auto list = ns::as<ns::Array>(batch);
    if (!list) {
      HYLogF("pump stopped: the fetch answer is %s, not an array", rt::classNameOf(batch));
      return true;
    }
    // A page that answers "[]" where it should answer "" would keep the
    // pump going without end.
    if (list->count() == 0) {
      if (++emptyInARow < kMaxEmptyBatches) continue;
      if (webView && emptyBatchesLoggedFor_ != webView->documentNumber()) {
        emptyBatchesLoggedFor_ = webView->documentNumber();
        HYLogF("pump stopped: %d empty batches in a row (the page answers [] for an empty queue)", kMaxEmptyBatches);
      }
      return true;
    }
    emptyInARow = 0;
    for (const rt::Id& record : list->items()) {
      if (!ns::as<ns::Dictionary>(record)) {
        HYLogF("message skipped: %s is not a message record", rt::classNameOf(record));
        continue;
      }
      dispatchMessage(webView, record);
    }
  }
  return false;
}

rt::Id HYApiBridge::fetchJSONMessagesFromJSSide(const rt::Ref<HYWebView>& webView) {
  Fetch outcome = Fetch::Empty;
  std::string text = fetchText(webView, outcome);
  return outcome == Fetch::Batch ? parseBatch(text) : nullptr;
}

std::string HYApiBridge::fetchText(const rt::Ref<HYWebView>& webView, Fetch& outcome) {
  outcome = Fetch::Empty;
  web::Evaluation answer = HYJSExecutor::evaluateJS(kFetchScript, webView, limits_.maxBatchBytes);
  switch (answer.status) {
    case web::Evaluation::Status::Ok:
      break;
    case web::Evaluation::Status::TooLarge:
      outcome = Fetch::TooLarge;
      HYLogF("fetched batch dropped: %@ is over the limit of %lu bytes; its calls are not handled", answer.text,
             limits_.maxBatchBytes);
      return {};
    case web::Evaluation::Status::Failed:
      // A page whose fetch throws would log at every signal: once per page.
      if (webView && fetchFailureLoggedFor_ != webView->documentNumber()) {
        fetchFailureLoggedFor_ = webView->documentNumber();
        HYLogF("pump stopped: %s failed in the page: %@", kFetchScript, answer.text.substr(0, 300));
      }
      return {};
  }
  if (!answer.text.empty()) outcome = Fetch::Batch;
  return std::move(answer.text);
}

rt::Id HYApiBridge::parseBatch(std::string_view text) {
  ns::JSON::ReadOptions options;
  options.allowFragments = true;
  rt::Id value = ns::JSON::parse(text, options);
  if (!value) HYLogF("pump stopped: the fetch answer is not JSON (%lu bytes)", text.size());
  return value;
}

void HYApiBridge::invoke(const rt::Id& target, const rt::MethodRef& operation, std::span<const rt::Value> arguments,
                         const std::string& jsName, const std::string& method) const {
  traceCall(jsName, method);
  auto started = now();
  rt::sendMethod(target, operation, arguments);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(now() - started);
  if (took >= limits_.slowHandler) HYLogF("slow handler: %@ %@ took %lld ms", jsName, method, took.count());
}

void HYApiBridge::dispatchMessage(const rt::Ref<HYWebView>& webView, const rt::Id& record) {
  rt::Ref<HYClassParser> parser = HYClassParser::createParser(record);
  if (!parser) return;
  dispatch(webView, {parser->getJSClzName(), parser->getJSMethodName(), parser->getArgList()});
}

void HYApiBridge::dispatch(const rt::Ref<HYWebView>& webView, const HYClassParser::Record& record) {
  const std::optional<std::string>& jsName = record.jsName;
  const std::optional<std::string>& method = record.method;
  if (!jsName) return;
  HYRegister::Handler handler = HYRegister::handlerFor(*jsName, method.value_or(""));
  if (!handler.entry) return traceDropped(*jsName, method);
  rt::Ref<HYArgList> args = record.args;
  handler.entry->addJSMethod(method, args);
  if (!method || !handler.operation) return traceDropped(*jsName, method);
  // A record without "args" reads like an empty list; handing over an empty
  // list keeps handlers from ever meeting a missing one.
  if (!args) args = HYArgList::make();
  const rt::Value arguments[] = {rt::Value(rt::Id(webView)), rt::Value(rt::Id(args))};
  invoke(handler.target, handler.operation, arguments, *jsName, *method);
}

// ---------------------------------------------------------------------------
// Process-wide state

void HYApiBridge::openGlobalJSLog(bool open) { gJSLogOpen.store(open); }

bool HYApiBridge::isOpenJSLog() { return gJSLogOpen.load(); }

void HYApiBridge::setIsOpenJSLog(const rt::Ref<HYWebView>& webView, bool open) {
  gJSLogOpen.store(open);
  HYJSExecutor::callJSFunction(std::string(open ? "jsBridgeClient.openJSLog" : "jsBridgeClient.closeJSLog"), webView);
}

std::optional<std::string> HYApiBridge::pageScript() {
  PageScript& state = pageScriptState();
  std::lock_guard lock(state.mutex);
  return state.text;
}

void HYApiBridge::resetPageScriptForTesting() {
  PageScript& state = pageScriptState();
  std::lock_guard lock(state.mutex);
  state.text.reset();
}

// ---------------------------------------------------------------------------
// Scroll scripts

void HYApiBridge::callbackJSOnPageScroll(const rt::Ref<HYWebView>& webView, double x, double y, double width,
                                         double height) {
  HYJSExecutor::callJSOnMainThread(
      ns::format("if(jsBridgeClient && jsBridgeClient.onPageScroll) jsBridgeClient.onPageScroll(%f,%f,%f,%f)", x, y,
                 width, height),
      webView);
}

void HYApiBridge::callbackJSOnHitPageBottom(const rt::Ref<HYWebView>& webView, double y) {
  HYJSExecutor::callJSOnMainThread(
      ns::format("if(jsBridgeClient && jsBridgeClient.onHitPageBottom) jsBridgeClient.onHitPageBottom(%f)", y),
      webView);
}

// ---------------------------------------------------------------------------
// Handlers of "ApiBridge"

void HYApiBridge::JSLog(const rt::Ref<HYWebView>&, const rt::Ref<HYArgList>& args) {
  HYLogF("[JS] %s", HYLogger::pageText(args ? args->getObject("msg") : nullptr));
}

void HYApiBridge::onBridgeInitComplete(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  if (webView) webView->documentReady(true);
  rt::Ref<HYJSCallback> callback = args ? args->getCallback() : nullptr;
  if (!callback) return;
  callback->callbackJS(webView, ns::JSON::write(ns::dict({{"isOpenJSLog", ns::boolean(isOpenJSLog())}})));
}

float HYApiBridge::thresholdFromText(std::string_view text) {
  // The platform's reading takes the leading decimal number only, so "inf",
  // "nan" and "0x10" give no number (or the 0 before the "x").
  double value = ns::String(std::string(text)).doubleValue();
  if (std::isnan(value)) return 0;
  return static_cast<float>(std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

void HYApiBridge::setHitPageBottomThreshold(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  if (!webView || !args) return;
  std::optional<std::string> text = args->getString("threshold");
  if (!text) return;
  webView->setHitPageBottomThreshold(thresholdFromText(*text));
}

void HYApiBridge::setPageScroll(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  if (!webView) return;
  webView->setIsPageScrollOn(args && args->getBoolean("isScrollOn"));
}

// ---------------------------------------------------------------------------
// Handlers of "jsBridgeClient"

void HYApiBridgeManager::testJSBrige(const rt::Ref<HYWebView>&, const rt::Ref<HYArgList>& args) {
  HYLogF("%s", HYLogger::pageText(args ? args->getObject("info") : nullptr));
}

void HYApiBridgeManager::commonApi(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args) {
  HYLogF("%s", HYLogger::pageText(args ? args->getObject("info") : nullptr));
  HYJSExecutor::callbackJS(webView, args ? args->getObject(HYArgList::kCallbackIdKey) : nullptr,
                           ns::JSON::write(ns::dict({{"info", ns::str("OK!")}})));
}

// ---------------------------------------------------------------------------

RT_DEFINE_CLASS(HYApiBridge, [](rt::ClassBuilder<HYApiBridge>& b) {
  b.protocol("UIWebViewDelegate");
  b.protocol(kHYWebViewProgressDelegateProtocol);
  b.method(web::WebView::kShouldStartLoadOperation, &HYApiBridge::webView_shouldStartLoadWithRequest);
  b.method(web::WebView::kDidStartLoadOperation, &HYApiBridge::webViewDidStartLoad);
  b.method(web::WebView::kDidFinishLoadOperation, &HYApiBridge::webViewDidFinishLoad);
  b.method(web::WebView::kDidFailLoadOperation, &HYApiBridge::webView_didFailLoadWithError);
  b.method(kHYIdentifierForInitialRequestOperation, &HYApiBridge::webView_identifierForInitialRequest);
  b.method(kHYDidReceiveResourceNumberOperation, &HYApiBridge::webView_didReceiveResourceNumber);
  b.method("onNotified:", &HYApiBridge::onNotified);
  b.method("fetchJSONMessagesFromJSSide:", &HYApiBridge::fetchJSONMessagesFromJSSide);
  b.classMethod("JSLog:argList:", &HYApiBridge::JSLog);
  b.classMethod("onBridgeInitComplete:argList:", &HYApiBridge::onBridgeInitComplete);
  b.classMethod("setHitPageBottomThreshold:argList:", &HYApiBridge::setHitPageBottomThreshold);
  b.classMethod("setPageScroll:argList:", &HYApiBridge::setPageScroll);
})

RT_DEFINE_CLASS(HYApiBridgeManager, [](rt::ClassBuilder<HYApiBridgeManager>& b) {
  b.classMethod("testJSBrige:argList:", &HYApiBridgeManager::testJSBrige);
  b.classMethod("commonApi:argList:", &HYApiBridgeManager::commonApi);
})
