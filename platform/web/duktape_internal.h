// What the Duktape engine's files share: the page (its heap, its document,
// its loads and timers), the entry into its script, and the helpers that more
// than one of them uses. duktape_engine.cpp holds the engine's own entry
// points; duktape_page.cpp the page's life; duktape_html.cpp the parse of a
// document into the page's DOM; duktape_bytecode.cpp the compiled scripts;
// duktape_calls.cpp evaluations and direct calls; duktape_bindings.cpp the
// native functions the page's script calls. Internal to platform/web.
#pragma once

#include <duktape.h>

#include <array>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/web/duktape/exec_budget.h"
#include "platform/web/duktape_engine.h"

// A word on Duktape's errors: the packaged Duktape is C and throws by
// longjmp. Every entry into a page's context therefore runs inside
// duk_safe_call (Page::enter), whose handler takes a script's error; page
// functions are called unprotected inside it, or with duk_pcall where the
// caller goes on after an error. A call that can throw (a page function, a
// property read the page may have made a getter) runs only where no C++
// object with a destructor is alive in the frames the longjmp leaves.

namespace web::duktape_detail {

// The text helpers of duktape_page.cpp: a line of the system log, a URL as
// the log names it, a text leaving the engine as UTF-8, a text on the stack,
// ASCII lower case.
void logLine(const std::string& text);
std::string nameOf(const net::URL& url);
std::string toUtf8(const char* p, size_t n);
std::string textAt(duk_context* ctx, duk_idx_t idx);
std::string lower(std::string s);

// One element or text of the parsed document, in document order.
struct ParsedNode {
  int parent = -1;  // index of the parent element; -1 for the document
  std::string tag;  // lower case; kTextTag for a text node
  std::vector<std::string> attrs;  // name, value, name, value, ...
  // The raw text of script, style, title and textarea; a text node's text.
  std::string text;
  unsigned line = 0;  // the document line where the raw text begins; 0: none
  const std::string* attr(std::string_view name) const {
    for (size_t i = 0; i + 1 < attrs.size(); i += 2)
      if (attrs[i] == name) return &attrs[i + 1];
    return nullptr;
  }
};

// What the engines did with script texts (DuktapeEngine::counters()).
extern DuktapeEngine::Counters gCounters;  // main thread

// The entry in progress on this thread, the recovery point of the fatal
// handler. Pages live on the main thread; thread_local keeps engines on other
// threads apart all the same.
struct Entry {
  std::jmp_buf jump;
  DuktapeEngine::Page* page;
  Entry* outer;
};
extern constinit thread_local Entry* tEntry;

inline DuktapeEngine::Page* enteredPage() { return tEntry ? tEntry->page : nullptr; }

// duktape_bindings.cpp: the native functions behind the prelude's `native`
// object, and what the page's `location` shows.
extern const duk_function_list_entry kNativeFunctions[];
std::vector<std::pair<const char*, std::string>> locationParts(const net::URL& url);

// How much of a sliding window of time something kept the thread busy, in
// 100 slots of a hundredth of the window each (the window's start moves
// by a slot at a time).
class BusyWindow {
 public:
  using Clock = std::chrono::steady_clock;
  explicit BusyWindow(std::chrono::milliseconds window);
  // Counts [from, to) as busy (times no earlier than the last call's `to`,
  // give or take a slot); answers the busy time in the window ending at `to`.
  Clock::duration add(Clock::time_point from, Clock::time_point to);
  Clock::duration window() const { return slot_ * kSlots; }

 private:
  static constexpr int64_t kSlots = 100;
  Clock::duration slot_;
  std::array<Clock::duration, kSlots> busy_{};
  int64_t last_ = INT64_MIN;  // the number of the latest slot (time / slot)
  Clock::duration total_{0};
};

}  // namespace web::duktape_detail

namespace web {

struct DuktapeEngine::Page : std::enable_shared_from_this<DuktapeEngine::Page> {
  Page(EngineHost& h, ns::Ref<net::URL> u, bool notify, const Options& options)
      : host(&h),
        url(std::move(u)),
        notifyHost(notify),
        heapLimit(options.heapLimit),
        parserLimit(options.parserLimit),
        scriptBudget(options.scriptBudget),
        keepCompiled(options.keepCompiled),
        maxTimers(options.maxTimers),
        busy(options.busyWindow) {}
  ~Page();

  // The host; null once the page has been closed.
  EngineHost* host;
  ns::Ref<net::URL> url;
  bool notifyHost;
  duk_context* ctx = nullptr;
  bool ready = false;   // the prelude ran
  bool dead = false;    // the engine failed fatally: the heap is never touched again
  bool closed = false;  // replaced or engine gone: nothing of it runs any more
  // Stopped for good (stop()): no script of it runs again; its heap is
  // freed once no entry into it is in progress.
  bool stopped = false;
  int entries = 0;  // entries into its script in progress
  size_t heapLimit;
  size_t parserLimit;
  size_t heapBytes = 0;
  // An allocation failed after all of the engine's collections: the page
  // is stopped once the entry has ended.
  bool heapExhausted = false;
  std::chrono::milliseconds scriptBudget;
  bool keepCompiled;
  size_t maxTimers;
  bool timersRefused = false;  // the refusal was logged
  duktape_detail::BusyWindow busy;  // what its timers took of the main thread
  duktape_detail::BusyWindow::Clock::time_point lastTimerEnd{};

  // The page's compiled functions by the exact text they came from, held in
  // the heap stash under their slot numbers, which keeps them alive (and in
  // place: Duktape does not move objects), so they are pushed again by their
  // heap pointers; the least recently used go first.
  struct CachedScript {
    duk_uarridx_t slot;
    void* function;
    uint64_t used;
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, CachedScript, TextHash, std::equal_to<>> scripts;
  size_t scriptBytes = 0;
  uint64_t scriptUses = 0;
  // The entries found last (their keys and values stay in place; eviction
  // forgets them).
  struct RecentScript {
    const std::string* key = nullptr;
    CachedScript* entry = nullptr;
  };
  std::array<RecentScript, 4> recentScripts;
  size_t nextRecent = 0;
  // The wrapper of the last direct call whose arguments were all decoded,
  // and its cache entry (entries stay in place; eviction forgets it).
  struct {
    std::string function;
    size_t argc = SIZE_MAX;
    CachedScript* entry = nullptr;
  } lastWrapper;
  duk_uarridx_t nextSlot = 0;

  // The text of the last navigation the page asked for and its URL.
  struct {
    std::string text;
    ns::Ref<net::URL> url;
  } lastNavigation;
  // The prelude's document and its srcChanged, held by its handle ("dom"
  // in the stash), for the native src setter.
  void* document = nullptr;
  void* srcChanged = nullptr;

  std::vector<duktape_detail::ParsedNode> nodes;
  size_t nextNode = 0;
  bool parsed = false;
  bool finished = false;
  bool finishPosted = false;
  int pending = 0;  // images, frames and dynamic scripts the load event waits for
  uint64_t lastResource = 0;
  std::unordered_map<uint64_t, uint64_t> resources;  // own id -> host ticket, while loading
  uint64_t lastTimer = 0;
  std::unordered_map<uint64_t, dispatch::RunLoop::TimerId> timers;

  bool usable() const { return !closed && !dead && !stopped && ready; }
  template <class F>
  bool enter(F&& body);
  template <class F, class E>
  bool enter(F&& body, E&& onError);
  void start();
  void begin(std::string_view html);
  void continueParsing();
  void maybeFinish();
  void runScript(std::string_view code, const std::string& filename);
  void callDom(const char* method, const std::function<int(duk_context*)>& pushArgs);
  std::string logError(duk_context* c, duk_idx_t idx, const std::string& what);
  std::string failureText(duk_context* c, duk_idx_t idx);
  bool pushScript(duk_context* c, std::string_view code);
  bool pushShared(duk_context* c, const void* key, std::string_view code);
  bool pushCallWrapper(duk_context* c, std::string_view function, std::span<const std::string_view> arguments,
                       uint64_t spliced);
  bool pushCached(duk_context* c, std::string_view key);
  void keep(duk_context* c, std::string_view key);
  Evaluation resultAt(duk_context* c, duk_idx_t idx, size_t maxBytes);
  ns::Ref<net::URL> resolve(std::string_view text) const;
  ns::Ref<net::URLRequest> makeRequest(const ns::Ref<net::URL>& target) const;
  uint64_t load(const ns::Ref<net::URL>& target,
                std::function<void(Page&, const Resource* resource)> done);
  void loadSubresource(const ns::Ref<net::URL>& target, bool isScript);
  void requestNavigation(const ns::Ref<net::URL>& target, bool mainFrame);
  void navigate(std::string_view text, bool mainFrame);
  uint64_t addTimer(double ms, bool repeat);
  void cancelTimer(uint64_t id);
  void timerRan(duktape_detail::BusyWindow::Clock::time_point from, duktape_detail::BusyWindow::Clock::time_point to);
  void stop(const std::string& why);
  void afterEntry();
  void stopLoading();
  void close();
};

// Runs body(ctx) inside a protected call with this page current. An error
// that escapes the body is logged, or handed to onError(ctx) (the error on
// top of the stack) when one is given: a body may then run a page's script
// with an unprotected call and leave its errors to the entry, as long as
// nothing of its own with a destructor is alive while the script runs.
// Answers false when the page cannot run script (closed or dead), or when
// the engine failed fatally during the call.
template <class F>
bool DuktapeEngine::Page::enter(F&& body) {
  return enter(std::forward<F>(body), [this](duk_context* c) { logError(c, -1, "script error"); });
}

template <class F, class E>
bool DuktapeEngine::Page::enter(F&& body, E&& onError) {
  if (closed || dead || stopped || !ctx) return false;
  struct Call {
    F* body;
  } call{&body};
  // The page's own set-up (the prelude, before `ready`) is ours, not the
  // page's script: it runs without the page's budget.
  duk::BudgetScope budget(ready ? scriptBudget : std::chrono::milliseconds(0));
  duktape_detail::Entry entry;
  entry.page = this;
  entry.outer = duktape_detail::tEntry;
  duktape_detail::tEntry = &entry;
  ++entries;
  if (setjmp(entry.jump) != 0) {
    duktape_detail::tEntry = entry.outer;
    --entries;
    dead = true;
    duktape_detail::logLine("the page at " + duktape_detail::nameOf(*url) + " has stopped running script");
    return false;
  }
  duk_int_t rc = duk_safe_call(
      ctx,
      [](duk_context* c, void* udata) -> duk_ret_t {
        (*static_cast<Call*>(udata)->body)(c);
        return 0;
      },
      &call, 0, 1);
  if (rc != DUK_EXEC_SUCCESS) onError(ctx);
  if (duk::heapExhausted()) heapExhausted = true;
  duk_pop(ctx);
  duktape_detail::tEntry = entry.outer;
  --entries;
  afterEntry();
  return true;
}

}  // namespace web
