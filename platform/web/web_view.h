// The platform's web view ("UIWebView"): loads pages into an engine, asks its
// delegate about every navigation, reports loads to it, evaluates scripts in
// the current page, and calls its resource hooks for every resource request
// of every frame.
//
// Delegate (any object, not owned; every call optional, made through the
// runtime only when the delegate answers it):
//   "webView:shouldStartLoadWithRequest:navigationType:"  -> flag (yes when not answered)
//   "webViewDidStartLoad:", "webViewDidFinishLoad:", "webView:didFailLoadWithError:"
//
// A load runs in this order, each step in a task on the main run loop: the
// delegate's decision; nothing more when it refuses or when the engine cannot
// load the URL's scheme (a "hynative" signal ends here); did-start; the
// document loads as a resource (hooks); on failure did-fail; otherwise the
// page commits (request() changes, history grows) and its engine builds it;
// did-finish once its scripts ran and its resources ended (did-fail when its
// engine ends the page first). A load that a new load or stopLoading
// interrupts ends with did-fail (kURLErrorCancelled).
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/net/request.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view.h"
#include "platform/web/engine.h"

namespace web {

class WebView : public ui::View {
  RT_CLASS_NAMED(WebView, "UIWebView", ui::View)
 public:
  static constexpr const char* kShouldStartLoadOperation = "webView:shouldStartLoadWithRequest:navigationType:";
  static constexpr const char* kDidStartLoadOperation = "webViewDidStartLoad:";
  static constexpr const char* kDidFinishLoadOperation = "webViewDidFinishLoad:";
  static constexpr const char* kDidFailLoadOperation = "webView:didFailLoadWithError:";

  WebView();
  explicit WebView(rt::Rect frame);
  ~WebView() override;
  static rt::Ref<WebView> make(rt::Rect frame = {});

  // ---- loading (each call only schedules the load; see above)
  void loadRequest(const ns::Ref<net::URLRequest>& request);
  // The page's URL is the base URL, or "about:blank" without one.
  void loadHTMLString(const std::string& html, const ns::Ref<net::URL>& baseURL);
  void reload();
  void stopLoading();
  bool canGoBack() const;
  void goBack();
  // The request of the page shown (after redirects); nil before the first.
  const ns::Ref<net::URLRequest>& request() const { return request_; }
  bool isLoading() const { return loading_; }

  // Runs a script in the current page at once and answers its result: a text
  // as it is, a number or boolean as its script text ("1", "1.5", "true"),
  // anything else "".
  std::string stringByEvaluatingJavaScriptFromString(std::string_view script);
  // The same, telling a failed script apart from an empty result; a result
  // text longer than maxResultBytes is not handed over.
  Evaluation evaluateScript(std::string_view script, size_t maxResultBytes = SIZE_MAX);
  // Calls a page function with JSON arguments; what the page sees is what
  // evaluating call.script() would show it (see engine.h).
  Evaluation callFunction(const FunctionCall& call);
  // Counts the documents this view has shown: grows when a load commits a
  // new document to the engine; 0 before the first.
  uint64_t documentNumber() const { return documentNumber_; }

  rt::Id delegate() const { return delegate_.lock(); }
  void setDelegate(const rt::Id& delegate) { delegate_ = delegate; }

  // Made on first use, with this view as its delegate.
  const rt::Ref<ui::ScrollView>& scrollView();
  // "scrollViewDidScroll:", received while this view is its scroll view's
  // delegate. Nothing happens here; subclasses add their own handling.
  virtual void scrollViewDidScroll(const rt::Ref<ui::ScrollView>& scrollView);

  void setFrame(rt::Rect frame) override;

  // ---- resource hooks, for every resource request of every frame: the
  // document, scripts, images, frames. The start hook answers the resource's
  // identifier (here a number counting from 0); every start is followed by
  // exactly one end (finished or failed), unless the view is freed first.
  virtual rt::Id identifierForInitialRequest(const ns::Ref<net::URLRequest>& request);
  virtual void resourceDidFinish(const rt::Id& identifier);
  virtual void resourceDidFail(const rt::Id& identifier, const ns::Ref<ns::Error>& error);

  // ---- engine and loader
  // The view's engine, made on first use by the view's factory, else the
  // process default, else the Duktape engine.
  Engine& engine();
  // Replaces the engine (the current page goes with it).
  void setEngineFactory(EngineFactory factory);
  // For views whose engine is made afterwards; nullptr restores Duktape.
  static void setDefaultEngineFactory(EngineFactory factory);
  ResourceLoader& resourceLoader();
  void setResourceLoader(std::shared_ptr<ResourceLoader> loader);
  // For views that have not loaded yet; nullptr restores the loader through
  // the URL-loading system (URLLoadingResourceLoader).
  static void setDefaultResourceLoader(std::shared_ptr<ResourceLoader> loader);

 private:
  class Host;
  struct HistoryEntry {
    ns::Ref<net::URLRequest> request;
    std::optional<std::string> html;  // the text of a loadHTMLString page
  };
  struct InFlight {
    uint64_t loaderTicket = 0;
    bool started = false;
    bool cancelled = false;
  };

  void schedule(HistoryEntry entry, NavigationType type, std::optional<size_t> historyTarget);
  bool shouldStart(const ns::Ref<net::URLRequest>& request, NavigationType type);
  void beginLoad(HistoryEntry entry, std::optional<size_t> historyTarget);
  void commit(const HistoryEntry& entry, const Resource& document, std::optional<size_t> historyTarget);
  void interrupt(bool stopEngine = true);
  void navigationStarted(ns::Ref<net::URLRequest> request);
  void documentCommitted(ns::Ref<net::URL> url);
  void tell(const char* operation, const ns::Ref<ns::Error>& error = nullptr);
  uint64_t startResource(ns::Ref<net::URLRequest> request, std::optional<std::string> body,
                         ResourceLoader::Completion done);
  void cancelResource(uint64_t ticket);
  bool navigationRequested(const ns::Ref<net::URLRequest>& request, NavigationType type, bool mainFrame);
  void documentDidFinish();
  void documentDidFail(const ns::Ref<ns::Error>& error);

  // The delegate's decision operation, looked up again only when the
  // delegate's class or the runtime's method tables change (the bridge's
  // signal asks for a decision at every call).
  rt::CachedLookup decideLookup_;
  std::unique_ptr<Host> host_;
  EngineFactory engineFactory_;
  std::unique_ptr<Engine> engine_;
  std::shared_ptr<ResourceLoader> loader_;
  std::weak_ptr<rt::Object> delegate_;
  rt::Ref<ui::ScrollView> scrollView_;

  ns::Ref<net::URLRequest> request_;
  std::vector<HistoryEntry> history_;
  size_t historyIndex_ = 0;
  uint64_t scheduled_ = 0;  // stopLoading bumps it: loads scheduled before are dropped
  uint64_t load_ = 0;       // the main-frame load in progress; bumped when one starts or ends early
  bool loading_ = false;    // did-start sent, did-finish or did-fail not yet
  bool committed_ = false;  // the load in progress has handed its document to the engine
  uint64_t documentTicket_ = 0;
  // The load an engine that loads requests itself has not yet committed.
  std::optional<HistoryEntry> pending_;
  std::optional<size_t> pendingHistory_;
  uint64_t documentNumber_ = 0;
  uint64_t lastTicket_ = 0;
  int64_t lastIdentifier_ = -1;
  std::unordered_map<uint64_t, InFlight> resources_;
};

}  // namespace web
