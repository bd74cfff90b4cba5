// What a web view needs of a page engine, and what the engine needs of its
// web view.
//
// The web view owns one engine. The engine holds the current page: its script
// context and document, built from the document text that the web view hands
// it. Everything a page loads goes through its host (the web view), which
// reports each resource to the resource hooks; every navigation a page starts
// goes to the host as well, which asks its delegate on the main run loop.
// All of it runs on the main thread.
#pragma once

#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/net/request.h"
#include "platform/net/url.h"
#include "platform/net/url_error.h"

namespace web {

// The platform's navigation types, with its numbering.
enum class NavigationType : int64_t {
  LinkClicked = 0,
  FormSubmitted = 1,
  BackForward = 2,
  Reload = 3,
  FormResubmitted = 4,
  Other = 5,
};

// The user agent of every page and request: a mobile Safari one.
inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 7_0 like Mac OS X) AppleWebKit/537.51.1 (KHTML, like Gecko) "
    "Mobile/11A465";

// The loading system's error domain, codes and errors (net/url_error.h).
using net::kURLErrorDomain;
using net::URLErrorCode;
using net::kURLErrorUnknown;
using net::kURLErrorCancelled;
using net::kURLErrorBadURL;
using net::kURLErrorTimedOut;
using net::kURLErrorUnsupportedURL;
using net::kURLErrorCannotFindHost;
using net::kURLErrorCannotConnectToHost;
using net::kURLErrorNetworkConnectionLost;
using net::kURLErrorHTTPTooManyRedirects;
using net::kURLErrorRedirectToNonExistentLocation;
using net::kURLErrorBadServerResponse;
using net::kURLErrorDataLengthExceedsMaximum;
using net::kURLErrorSecureConnectionFailed;
using net::urlError;

// A loaded resource: the answer (an HTTPURLResponse for HTTP) and the body.
struct Resource {
  ns::Ref<net::URLResponse> response;
  std::string body;
  // The HTTP status, 0 for answers that are not HTTP.
  int64_t statusCode() const;
  bool isHTTPSuccess() const;
};

// The run-loop mode in which the loading seam's tasks run besides the
// common modes. An engine that waits for its page (an evaluation) runs this
// mode alone, so the page's requests made meanwhile (a synchronous
// XMLHttpRequest) are served while no other task runs.
inline constexpr const char* kSeamRunLoopMode = "web.seam";
// Posts `task` to the main run loop in the common modes and in the seam's
// mode; it runs once, in whichever comes first.
void postSeamTask(std::function<void()> task);

// The one loading seam of the web view: documents, scripts, images and
// frames all load through it.
class ResourceLoader {
 public:
  // Exactly one of the two is set.
  using Completion = std::function<void(std::shared_ptr<const Resource> resource, ns::Ref<ns::Error> error)>;
  virtual ~ResourceLoader() = default;
  // Starts a load and answers a ticket for cancel(). The completion runs
  // exactly once, on the main run loop, never inside this call; a cancelled
  // load completes with a kURLErrorCancelled error.
  virtual uint64_t load(ns::Ref<net::URLRequest> request, Completion done) = 0;
  virtual void cancel(uint64_t ticket) = 0;
};

// The services the web view offers its engine.
class EngineHost {
 public:
  virtual ~EngineHost() = default;
  // Loads one resource of the page through the loader, between the resource
  // hooks. The completion runs once on the main run loop.
  virtual uint64_t loadResource(ns::Ref<net::URLRequest> request, ResourceLoader::Completion done) = 0;
  virtual void cancelResource(uint64_t ticket) = 0;
  // A navigation the page started (location, a frame's src). Engines call
  // this from a task of its own on the main run loop, never inside the
  // script that asked; the delegate decides at once. Answers whether a frame
  // should load the URL: only when the delegate allowed it and the scheme can
  // be loaded. An allowed main-frame navigation replaces the page by itself.
  virtual bool navigationRequested(ns::Ref<net::URLRequest> request, NavigationType type, bool mainFrame) = 0;
  // The document's scripts have run, its resources have ended and its load
  // event has fired.
  virtual void documentDidFinish() = 0;
  // The document handed to the engine will never finish (its engine ended
  // the page): the load in progress ends with `error`.
  virtual void documentDidFail(ns::Ref<ns::Error> error) { (void)error; }
  // For engines that learn only after the decision that a navigation was the
  // main frame's: a navigation that navigationRequested(request, type, false)
  // allowed, which now replaces the page as an allowed main-frame navigation
  // does (without asking the delegate again).
  virtual void loadAllowedNavigation(ns::Ref<net::URLRequest> request) { (void)request; }
  // For engines that load their pages' documents themselves (see
  // Engine::loadsRequests()): a navigation of the main frame that the page
  // started, which navigationRequested() allowed, has begun loading.
  virtual void navigationStarted(ns::Ref<net::URLRequest> request) { (void)request; }
  // For the same engines: the main frame's new document (at `url`, after
  // redirects) replaces the page shown.
  virtual void documentCommitted(ns::Ref<net::URL> url) { (void)url; }
  // For engines whose pages scroll themselves: the page's scroll offset and
  // content size, after each movement.
  virtual void pageDidScroll(double x, double y, double contentWidth, double contentHeight) {
    (void)x, (void)y, (void)contentWidth, (void)contentHeight;
  }
};

// What an evaluation gave: the result's text form, or why there is none.
struct Evaluation {
  enum class Status {
    Ok,        // text: the result's text form ("" when it has none)
    Failed,    // the script did not compile, threw or was stopped; text: the error
    TooLarge,  // the result text is longer than the caller accepts; text: its size
  };
  Status status = Status::Ok;
  std::string text;
  bool ok() const { return status == Status::Ok; }
  // The text of an evaluation as evaluate() answers it: "" unless ok.
  std::string resultText() && { return ok() ? std::move(text) : std::string(); }
};

// A call of a page function, "<function>(<argument>, <argument>, ...)":
// the function expression and the argument texts as they are spliced into
// that script. Engines that can call the function directly, with arguments
// that are JSON texts decoded by their own JSON reader, may do so when the
// page sees exactly what the script would have done; otherwise, and always
// by default, they evaluate script().
struct FunctionCall {
  std::string_view function;
  std::vector<std::string_view> arguments;
  // When set, the argument texts are views of these strings, one for each
  // argument in order, which the caller gives up: an engine that has copied
  // the texts into its page may free them before the call, and then answers
  // from its copies (a script form included). Large JSON texts need not be
  // held twice that way.
  std::vector<std::string>* argumentStorage = nullptr;
  std::string script() const;
};

class Engine {
 public:
  virtual ~Engine() = default;
  // Replaces the current page with a fresh one for the document text.
  virtual void loadDocument(std::string html, ns::Ref<net::URL> url) = 0;
  // Whether the engine loads a request's document itself (through its
  // host's loadResource) and keeps the page's history: the web view then
  // hands it loadRequest() instead of a document's text, and hears of the
  // commit through EngineHost::documentCommitted(). Engines that do not
  // answer false and are given documents by loadDocument() only.
  virtual bool loadsRequests() const { return false; }
  virtual void loadRequest(ns::Ref<net::URLRequest> request) { (void)request; }
  // The page's own history, for engines that load requests themselves.
  virtual bool canGoBack() const { return false; }
  virtual void goBack() {}
  // Cancels what the page is still loading; its scripts and timers go on.
  virtual void stopLoading() = 0;
  // Runs a script in the current page (a blank one when none was loaded) and
  // answers its result: a text as it is, a number or boolean as its script
  // text, anything else (and a failed script) "".
  virtual std::string evaluate(std::string_view script) = 0;
  // The same, telling a failed script apart from an empty result; a result
  // text longer than maxResultBytes is not handed over (TooLarge).
  virtual Evaluation evaluateScript(std::string_view script, size_t maxResultBytes = SIZE_MAX);
  // The call's result as evaluateScript(call.script()) answers it.
  virtual Evaluation callFunction(const FunctionCall& call);
  // Saves what the page shows as a PNG file; engines that draw nothing
  // answer false with the reason.
  virtual bool savePNG(const std::string& path, std::string* error);
};

// Script texts that pages are handed again and again (the container's page
// scripts): an engine may compile each once per process and load the
// compiled form into every page that evaluates the same text. Adding a text
// changes no result. Thread-safe; texts stay for the process.
class SharedScripts {
 public:
  static void add(std::string text);
  // The registered text equal to `text`; nullptr when there is none.
  static std::shared_ptr<const std::string> find(std::string_view text);
};

using EngineFactory = std::function<std::unique_ptr<Engine>(EngineHost& host)>;

// Whether the default loader can load URLs of a scheme (http and https).
using net::isLoadableScheme;

}  // namespace web
