// The real page engine: Duktape runs the scripts, gumbo parses the HTML.
//
// Every loaded document gets a fresh Duktape heap with the page globals of
// page_prelude.h; the HTML is parsed into a node list that is inserted into
// the script document in document order, running inline scripts as they come
// and stopping at each external script until it has loaded and run. After the
// last node: DOMContentLoaded; once the images, frames and dynamic scripts
// started so far have ended: the load event, then the host's
// documentDidFinish.
//
// Every entry into Duktape is a protected call, so a page's script errors are
// logged and never leave the engine. Every entry into the page's script also
// runs under the script budget (the page's set-up, our own prelude, does
// not), in wall time, built-in calls included: a script still running when
// it is spent is ended with a script error (logged with the page's URL), and
// the run loop, its timers and the other pages go on. The page itself stays
// usable: its later entries (timers, evaluations) get a budget of their own.
//
// A page's timers yield to the app's own work (the run loop's yielding
// timers), are bounded in number (kMaxTimers) and may not keep the main
// thread busy for more than kBusyShare of kBusyWindow; a page past that, or
// whose heap cannot hold what its script asks even after the engine's
// collections, is stopped: one log line ("script stopped in <page>: ..."),
// its timers cancelled, its heap freed, and no script of it runs again
// (evaluations fail at once). Its document still completes its load.
#pragma once

#include <chrono>
#include <memory>

#include "platform/web/engine.h"

namespace web {

class DuktapeEngine final : public Engine {
 public:
  // Bytes one page's script heap may hold by default. An allocation beyond
  // fails as a script error (RangeError); one that still fails after the
  // engine's collections stops the page (see below).
  static constexpr size_t kHeapLimit = size_t{512} << 20;
  // Timers one page may have pending by default: setTimeout and setInterval
  // past it answer 0 and schedule nothing (one log line per page).
  static constexpr size_t kMaxTimers = 100000;
  // The window over which a page's timers may keep the main thread busy
  // for at most kBusyShare of the time, by default.
  static constexpr std::chrono::milliseconds kBusyWindow{10000};
  static constexpr double kBusyShare = 0.8;
  // Bytes one parse of a document may hold by default: a document whose
  // parse needs more is cut until it fits, with a log line.
  static constexpr size_t kParserLimit = size_t{256} << 20;
  // The setting that holds the script budget in milliseconds (0: none), and
  // its default.
  static constexpr const char* kScriptBudgetSetting = "web.scriptBudgetMs";
  static constexpr int64_t kDefaultScriptBudgetMs = 5000;
  // The settings of the bounds below (heap in MiB, timers, busy window in
  // milliseconds); absent or not positive: the defaults.
  static constexpr const char* kHeapLimitSetting = "web.pageHeapLimitMiB";
  static constexpr const char* kMaxTimersSetting = "web.pageTimerLimit";
  static constexpr const char* kBusyWindowSetting = "web.pageBusyWindowMs";

  struct Options {
    size_t heapLimit = kHeapLimit;
    size_t parserLimit = kParserLimit;
    // How long one entry into a page's script (a script of the document, a
    // timer, an event, an evaluation) may run; zero or less: no limit.
    std::chrono::milliseconds scriptBudget{kDefaultScriptBudgetMs};
    size_t maxTimers = kMaxTimers;
    std::chrono::milliseconds busyWindow = kBusyWindow;
    // Keep compiled forms: each page's functions of the script texts it
    // evaluates (a small cache keyed by the exact text), the process's
    // bytecode of the page prelude and of the shared scripts
    // (SharedScripts), and the wrappers of direct calls (callFunction).
    // Off: every text, and every direct call's wrapper, is compiled where it
    // is used (the same results, slower); for comparisons.
    bool keepCompiled = true;
  };
  // Per-page cache bounds: entries, bytes of their texts, and the longest
  // text kept (longer ones, unless shared, are compiled at each evaluation).
  static constexpr size_t kMaxCachedScripts = 64;
  static constexpr size_t kMaxCachedScriptBytes = size_t{256} << 10;
  static constexpr size_t kMaxCachedScriptText = size_t{32} << 10;

  // Process-wide counts of what the engines did with script texts (main
  // thread); for tests and benchmarks.
  struct Counters {
    uint64_t compiles = 0;       // texts compiled
    uint64_t cacheHits = 0;      // evaluations served by a page's cache
    uint64_t bytecodeLoads = 0;  // shared texts and preludes loaded as bytecode
    uint64_t directCalls = 0;    // FunctionCalls made without compiling
    uint64_t callFallbacks = 0;  // FunctionCalls evaluated as their script text
  };
  static Counters counters();
  // The defaults, with the script budget and the bounds from the settings.
  static Options optionsFromSettings();

  explicit DuktapeEngine(EngineHost& host);
  DuktapeEngine(EngineHost& host, Options options);
  ~DuktapeEngine() override;
  // Engines made with optionsFromSettings() at each engine's creation.
  static EngineFactory factory();
  static EngineFactory factory(Options options);

  void loadDocument(std::string html, ns::Ref<net::URL> url) override;
  void stopLoading() override;
  // A failure is logged (with the error's stack): the caller sees none.
  std::string evaluate(std::string_view script) override;
  // A failure is the caller's to report: its text is one line (failureText)
  // and nothing is logged.
  Evaluation evaluateScript(std::string_view script, size_t maxResultBytes = SIZE_MAX) override;
  // Calls the function directly when its expression is a plain dotted path
  // of names (not "eval" or "arguments") and every argument is either a
  // text that stands in the call as it is (a name, "(null)", a single-quoted
  // string literal) or valid UTF-8 without a raw U+2028 or U+2029 that the
  // engine's JSON reader decodes: `this` is the object on the path, and the
  // result and errors are those of the script. A JSON argument too large for
  // the script compiler (its constants) still reaches the function this way.
  // Otherwise it evaluates call.script().
  Evaluation callFunction(const FunctionCall& call) override;

  struct Page;

 private:
  Page& currentPage();
  Evaluation evaluateIn(std::string_view script, size_t maxResultBytes, bool logFailure);
  EngineHost& host_;
  Options options_;
  std::shared_ptr<Page> page_;
};

}  // namespace web
