// The page-to-native protocol of one container web view.
//
// An HYApiBridge is the delegate and progress delegate of its web view. A
// navigation to a "hynative" URL is the page's signal: the bridge evaluates
// "ApiBridge.prepareProcessingMessages()" and pumps "ApiBridge.fetchMessages()",
// dispatching each fetched message record {"clz", "method", "args"} at once,
// in order, to the handler that the registry (HYRegister) names: the
// class-level operation "<method>:argList:" of the class registered under
// "clz", else the instance-level one of the object registered under that
// name. Unknown names are dropped silently. After every finished load it
// injects the container's page script ("brivel.js") unless the page answers
// exactly "true" to "typeof WebViewJSBridge == 'object'". Every delegate call
// goes on to the app's delegate when it answers it; the app's delegate
// decides every navigation (no delegate: refused).
//
// Guards of the pump:
// - it stops at the first fetch answer that is empty, not JSON, the JSON null
//   or not an array; elements that are not objects are skipped (log line);
// - it stops after kMaxEmptyBatches empty arrays in a row (a page that keeps
//   answering "[]" would otherwise keep the pump going for ever), with a log
//   line once per page;
// - one pump drains at most kMaxBatchesPerPump batches and runs for at most
//   a time slice (setting "bridge.pumpSliceMs"), then posts a further pump
//   to the main run loop, so neither the queue nor the page is starved; the
//   further pump, a new series of fetches, evaluates
//   "ApiBridge.prepareProcessingMessages()" first as a signal's does;
// - a fetch answer longer than the setting "bridge.maxBatchBytes" is not
//   read: its calls are dropped with a log line, and a further pump is posted
//   for the rest of the page's queue, so the page's later calls still work;
// - a fetch that fails in the page (the script throws) ends the pump with a
//   log line, once per page;
// - a handler that runs longer than the setting "bridge.slowHandlerMs" gets a
//   log line naming the object and the method;
// - a handler that throws leaves the bridge ready for the next signal;
// - a signal that arrives while a pump runs (from a script evaluated during
//   dispatch) is handled after that pump, never nested inside it;
// - after kMaxEmptySignalsPerTurn signals that found the page's queue empty,
//   further signals are coalesced until the run loop has run the tasks
//   queued before them, then handled by one pump (a page that signals
//   thousands of times a millisecond with nothing queued costs a few pumps
//   per turn of the run loop, and the tasks queued meanwhile still run);
// - with a non-empty list of allowed hosts, a signal from a page whose origin
//   is not on it is not pumped, and a pump stops before fetching from such a
//   page (the page may change while a pump goes on); one log line per page.
//
// The bridge refers to its web view and to the app's delegate without owning
// them; a released bridge detaches itself from the web view it served.
// Everything here runs on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brivel/bridge/HYClassParser.h"
#include "platform/foundation/value.h"
#include "platform/net/request.h"
#include "platform/runtime/runtime.h"

class HYWebView;
namespace web {
class WebView;
}

class HYApiBridge : public rt::Object {
  RT_CLASS(HYApiBridge, rt::Object)
 public:
  static constexpr const char* kSignalScheme = "hynative";
  static constexpr const char* kPrepareScript = "ApiBridge.prepareProcessingMessages()";
  static constexpr const char* kFetchScript = "ApiBridge.fetchMessages()";
  static constexpr const char* kBridgeCheckScript = "typeof WebViewJSBridge == 'object'";
  static constexpr const char* kPageScriptName = "brivel";
  static constexpr const char* kPageScriptType = "js";
  static constexpr int kMaxBatchesPerPump = 64;
  static constexpr int kMaxEmptyBatches = 3;
  static constexpr int kMaxEmptySignalsPerTurn = 4;
  // Settings of the pump and their defaults.
  static constexpr const char* kMaxBatchBytesSetting = "bridge.maxBatchBytes";
  static constexpr int64_t kDefaultMaxBatchBytes = int64_t{16} << 20;
  static constexpr const char* kPumpSliceSetting = "bridge.pumpSliceMs";
  static constexpr int64_t kDefaultPumpSliceMs = 50;
  static constexpr const char* kSlowHandlerSetting = "bridge.slowHandlerMs";
  static constexpr int64_t kDefaultSlowHandlerMs = 50;

  // init: reads the page script when it has not been read yet.
  HYApiBridge();
  ~HYApiBridge() override;
  // apiBridgeWithWebView:delegate: -- a new bridge set up for the web view.
  static rt::Ref<HYApiBridge> apiBridgeWithWebView(const rt::Ref<HYWebView>& webView, const rt::Id& delegate);
  // webviewSetting:delegate: -- nothing for a nil web view. Otherwise a
  // non-nil delegate becomes the app's delegate, and the bridge becomes the
  // web view's delegate and progress delegate.
  void webviewSetting(const rt::Ref<HYWebView>& webView, const rt::Id& delegate);

  // ---- web-view delegate ("webView:shouldStartLoadWithRequest:navigationType:",
  // "webViewDidStartLoad:", "webViewDidFinishLoad:", "webView:didFailLoadWithError:")
  bool webView_shouldStartLoadWithRequest(const rt::Ref<HYWebView>& webView,
                                          const ns::Ref<net::URLRequest>& request, int64_t navigationType);
  void webViewDidStartLoad(const rt::Ref<HYWebView>& webView);
  void webViewDidFinishLoad(const rt::Ref<HYWebView>& webView);
  void webView_didFailLoadWithError(const rt::Ref<HYWebView>& webView, const ns::Ref<ns::Error>& error);
  // ---- progress delegate, passed on to the app's delegate when it answers
  void webView_identifierForInitialRequest(const rt::Ref<HYWebView>& webView,
                                           const ns::Ref<net::URLRequest>& request);
  void webView_didReceiveResourceNumber(const rt::Ref<HYWebView>& webView, int32_t completed, int32_t total);

  // onNotified: -- the message pump (deferred when a pump is running).
  void onNotified(const rt::Ref<HYWebView>& webView);
  // fetchJSONMessagesFromJSSide: -- one fetch: the parsed answer (a bare
  // value included), nil for an empty answer, one that is not JSON, a
  // failed fetch or one over the batch size limit.
  rt::Id fetchJSONMessagesFromJSSide(const rt::Ref<HYWebView>& webView);

  // The clock of the pump's time rules (slow handlers, time slices); tests
  // set a fake one, nullptr restores the steady clock.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static void setClockForTesting(Clock clock);

  // The app's delegate (not owned) and the unused attached scheme.
  rt::Id m_userDelegate() const { return userDelegate_.lock(); }
  void setM_userDelegate(const rt::Id& delegate) { userDelegate_ = delegate; }
  const std::optional<std::string>& attachApiScheme() const { return attachApiScheme_; }
  void setAttachApiScheme(std::optional<std::string> scheme) { attachApiScheme_ = std::move(scheme); }

  // The pages that may signal, by origin; only http and https pages match.
  // An entry is a host with an optional port ("m.example.com",
  // "127.0.0.1:8080", "[::1]:8080"), matching that host on that port (the
  // scheme's default port when the entry names none), or a domain
  // (".example.com"), matching "example.com" and every host under it on the
  // default port of http or https. Hosts compare without regard to case.
  // Empty: every page.
  void setAllowedHosts(std::vector<std::string> hosts);
  const std::vector<std::string>& allowedHosts() const { return allowedHosts_; }
  static bool pageIsAllowed(const std::vector<std::string>& allowed, const rt::Ref<net::URL>& page);
  // The URL of the page a web view shows now (resolved); nil before the
  // first page.
  static rt::Ref<net::URL> shownPageURL(const rt::Ref<web::WebView>& webView);
  // The host rule alone: `host` is `domain` or a host under it, whole labels
  // only ("evilexample.com" is not in "example.com"), any case; a leading
  // "." of the domain is ignored. An empty host or domain is in no domain.
  static bool hostIsInDomain(const std::optional<std::string>& host, std::string_view domain);

  // ---- process-wide state
  // The JS-log flag (true at process start).
  static void openGlobalJSLog(bool open);
  static bool isOpenJSLog();
  // setIsOpenJSLog:isOpenJSLog: -- sets the flag, then calls
  // "jsBridgeClient.openJSLog()" or "jsBridgeClient.closeJSLog()" in the page.
  static void setIsOpenJSLog(const rt::Ref<HYWebView>& webView, bool open);
  // The page script text: read from the bundle resource "brivel.js" when a
  // bridge is made while it is still unread; nullopt until then or while the
  // resource is missing.
  static std::optional<std::string> pageScript();
  // Forgets the text, so that the next bridge reads it again.
  static void resetPageScriptForTesting();

  // ---- scroll scripts, queued to the main run loop
  static void callbackJSOnPageScroll(const rt::Ref<HYWebView>& webView, double x, double y, double width,
                                     double height);
  static void callbackJSOnHitPageBottom(const rt::Ref<HYWebView>& webView, double y);

  // ---- handlers of "ApiBridge" (class-level, "<name>:argList:")
  static void JSLog(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);
  static void onBridgeInitComplete(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);
  static void setHitPageBottomThreshold(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);
  static void setPageScroll(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);

  // The threshold that a page text gives: its leading decimal number (0 when
  // there is none; "40px" gives 40), never an infinity, NaN or a hexadecimal
  // reading; values beyond the float range are clamped to it.
  static float thresholdFromText(std::string_view text);

 private:
  void signal(const rt::Ref<HYWebView>& webView);
  // Runs the pump now (prepared first when asked), or after the pump in
  // progress.
  void pump(const rt::Ref<HYWebView>& webView, bool prepareFirst);
  // Runs pumps until no signal is pending; the caller has checked that no
  // pump is running.
  void runPumps(const rt::Ref<HYWebView>& webView, bool prepareFirst);
  // Fetches and dispatches batches until the page's queue is empty (true),
  // or until a bound, the time slice or an oversized batch stops it with the
  // queue possibly not drained (false).
  bool pumpBatches(const rt::Ref<HYWebView>& webView);
  enum class Fetch { Batch, Empty, TooLarge };
  // One fetch's answer text ("" unless the outcome is Batch).
  std::string fetchText(const rt::Ref<HYWebView>& webView, Fetch& outcome);
  // The batch's value; nil, with a log line, for a text that is not JSON.
  static rt::Id parseBatch(std::string_view text);
  void postContinuation(const rt::Ref<HYWebView>& webView);
  void countEmptySignal(const rt::Ref<HYWebView>& webView);
  void invoke(const rt::Id& target, const rt::MethodRef& operation, std::span<const rt::Value> arguments,
              const std::string& jsName, const std::string& method) const;
  void dispatchMessage(const rt::Ref<HYWebView>& webView, const rt::Id& record);
  void dispatch(const rt::Ref<HYWebView>& webView, const HYClassParser::Record& record);
  bool senderIsAllowed(const rt::Ref<HYWebView>& webView) const;
  // Performs a delegate operation with its arguments when the delegate answers it.
  void forward(const char* operation, std::initializer_list<rt::Value> arguments);

  rt::WeakId userDelegate_;
  // The app's delegate's decision operation (asked at every signal).
  rt::CachedLookup decideLookup_;
  std::weak_ptr<HYWebView> webView_;
  std::optional<std::string> attachApiScheme_;
  std::vector<std::string> allowedHosts_;
  bool pumping_ = false;
  bool signalPending_ = false;
  bool continuationPosted_ = false;
  // Signals that found nothing queued in this turn of the run loop; past
  // kMaxEmptySignalsPerTurn further ones are coalesced (signalWaiting_: one
  // came) until the tasks queued before them have run.
  int emptySignals_ = 0;
  bool coalescing_ = false;
  bool signalWaiting_ = false;
  bool fetchedAny_ = false;  // the pumps of the current signal fetched a batch
  // The page (web view document number) whose failed fetch was logged.
  uint64_t fetchFailureLoggedFor_ = UINT64_MAX;
  // The page whose run of empty batches was logged.
  uint64_t emptyBatchesLoggedFor_ = UINT64_MAX;
  // The page whose host was logged as not allowed.
  uint64_t refusalLoggedFor_ = UINT64_MAX;
  // The limits of the pump in progress, read from the settings at its start.
  struct Limits {
    size_t maxBatchBytes = kDefaultMaxBatchBytes;
    std::chrono::milliseconds slice{kDefaultPumpSliceMs};
    std::chrono::milliseconds slowHandler{kDefaultSlowHandlerMs};
  };
  Limits limits_;
  uint64_t limitsRead_ = UINT64_MAX;  // the settings generation they were read at
};

// The handlers of "jsBridgeClient" (class-level, "<name>:argList:").
class HYApiBridgeManager : public rt::Object {
  RT_CLASS(HYApiBridgeManager, rt::Object)
 public:
  // testJSBrige:argList: -- logs the argument "info".
  static void testJSBrige(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);
  // commonApi:argList: -- logs "info" and answers {"info":"OK!"} to the
  // call's "callbackId", also when the call carries none.
  static void commonApi(const rt::Ref<HYWebView>& webView, const rt::Ref<HYArgList>& args);
};
