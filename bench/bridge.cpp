// Bridge round trips: the page queues a call to a registered handler and
// signals; the pump fetches and dispatches it; the handler answers through
// ApiBridge.onCallback; the next call starts once the page has its answer.
// Measured through a real HYWebView on our Duktape build, against the floor
// of the same work in a bare Duktape context of the same build, with the
// same page script (brivel.js) and page code:
//
//   round trip     the page's call, "ApiBridge.prepareProcessingMessages()",
//                  two "ApiBridge.fetchMessages()", each compiled once, and
//                  ApiBridge.onCallback called directly with the decoded
//                  answer, on one page through all rounds as the bridge uses
//                  one (goal: at most 1.5 times the floor);
//   1 MB argument  a call whose argument is 1 MB of records, against the
//                  bare engine's JSON.stringify of that value plus the native
//                  JSON reader's parse of the text, which is the work the
//                  bridge cannot avoid (goal: at most 2);
//   1 MB answer    a handler answering 1 MB of records, against the bare
//                  engine's JSON decoding of the answer and a direct call of
//                  ApiBridge.onCallback with it (goal: at most 1.5).
//
//   long queue     100,000 calls (the most the page script queues) queued on
//                  the bare engine's page script, then fetched in one
//                  evaluation, against the same 100,000 calls queued and
//                  fetched as 100 queues of 1,000: a fetch
//                  takes its batch from the front in time that grows with
//                  the batch, not with the queue (goal: at most 1.5; the
//                  long queue's time well inside the 5 s script budget).
//
// Each pair runs side by side in rounds (bench/side_by_side.h); the summary
// gives each pair's median times and ratio (bridge time over floor time),
// and the last line "ratio: X" is the round trip's.
//
//   WebKit trip    when the build has the WebKit engine: the same round trip
//                  on a bridged page of that engine, against its own floor,
//                  the same five scripts evaluated one after the other on a
//                  page of that engine (each a round trip to its web
//                  process). The program starts a virtual display of its own
//                  (Xvfb) for it; without one the pair is left out with a
//                  line saying why.
//
// Instructions per round trip, which callgrind counts repeatably where times
// vary with the machine: --trips=N runs N round trips of the bridge in
// countedBridgeTrips and N of the floor in countedFloorTrips (after a warm-up
// of each), and nothing else is counted:
//
//   valgrind --tool=callgrind --callgrind-out-file=/tmp/bridge.cg --collect-atstart=no
//       --toggle-collect='*countedBridgeTrips*' --toggle-collect='*countedFloorTrips*'
//       build/bench/bridge --trips=2000                  (one command)
//   callgrind_annotate --inclusive=yes /tmp/bridge.cg | grep counted
//
// Each function's inclusive count divided by N is its instructions per trip
// (goal: the bridge at most 1.25 times the floor).
#include <benchmark/benchmark.h>
#include <duktape.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "brivel/bridge/HYRegister.h"
#include "brivel/xhr/HYXMLHttpRequestDispatcher.h"
#include "brivel/log/HYLogger.h"
#include "brivel/webview/HYJSBridge.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/web/duktape_engine.h"
#include "bench/side_by_side.h"
#if defined(ZOLVAN_HAVE_WEBKIT)
#include <optional>

#include "platform/web/webkit/webkit_engine.h"
#include "tests/support/virtual_display.h"
#endif

namespace {

constexpr int kRoundTrips = 20000;
constexpr int kLargeTrips = 10;
constexpr const char* kAnswer = "{\"code\":1}";

// The page's side: calls answered into a counter, and 1 MB of records.
constexpr const char* kPageCode =
    "var bench = {answers: 0, big: null,"
    "  call: function () { return ApiBridge.call('BenchModule', 'noop', {}, bench.done); },"
    "  callBig: function () { return ApiBridge.call('BenchModule', 'noop', bench.big, bench.done); },"
    "  askBig: function () { return ApiBridge.call('BenchModule', 'bigAnswer', {}, bench.done); },"
    "  done: function () { bench.answers++; }};"
    "bench.big = {items: []};"
    "for (var i = 0; bench.big.items.length < 9000; i++)"
    "  bench.big.items.push({id: i, name: 'item number ' + i, price: i * 1.25, tags: ['home', 'clean'],"
    "    note: 'a line of text that a page might send along with its records', ok: i % 2 == 0});";
constexpr const char* kPageCall = "bench.call()";

std::string& bigAnswer() {
  static std::string text;
  return text;
}

// A module that answers every call at once.
class BenchModule : public rt::Object {
  RT_CLASS(BenchModule, rt::Object)
 public:
  static inline int64_t answered = 0;
  static void noop(const rt::Ref<HYWebView>& view, const rt::Ref<HYArgList>& args) {
    HYJSBridge::callbackJS(view, args->getCallback(), std::string(kAnswer));
    ++answered;
  }
  static void answerBig(const rt::Ref<HYWebView>& view, const rt::Ref<HYArgList>& args) {
    HYJSBridge::callbackJS(view, args->getCallback(), bigAnswer());
    ++answered;
  }
};

class BenchDelegate : public rt::Object {
  RT_CLASS(BenchDelegate, rt::Object)
};

std::string pageScriptText() {
  std::make_shared<HYApiBridge>();  // a new bridge reads the page script
  auto text = HYApiBridge::pageScript();
  if (!text) throw std::runtime_error("resources/brivel.js not found");
  return *text;
}

// One page on a bridged web view, made once for all the bridge figures.
struct BridgedPage {
  rt::Ref<HYWebView> view;
  rt::Ref<BenchDelegate> delegate;
  rt::Ref<HYJSBridge> bridge;
  bool ready = false;

  static BridgedPage& shared() {
    static BridgedPage page(web::DuktapeEngine::factory());
    return page;
  }
  explicit BridgedPage(web::EngineFactory factory) {
    HYApiBridge::classObject();
    HYApiBridgeManager::classObject();
    HYXMLHttpRequestDispatcher::classObject();
    HYRegister::sharedInstance()->initializeJSObject();
    HYJSBridge::registClass(&BenchModule::classObject(), std::string("BenchModule"));
    view = HYWebView::make(rt::Rect{{0, 0}, {375, 667}});
    view->setEngineFactory(std::move(factory));
    delegate = std::make_shared<BenchDelegate>();
    bridge = HYJSBridge::make(view, delegate);
    view->loadHTMLString(std::string("<html><body><script>") + kPageCode + "</script></body></html>",
                         net::URL::URLWithString("http://bench.test/"));
    // Ready once the injected script's ready report was answered.
    ready = dispatch::RunLoop::main().runUntil([&] { return view->isDocumentReady(); }, 10000);
    if (ready) bigAnswer() = view->stringByEvaluatingJavaScriptFromString("JSON.stringify(bench.big)");
  }
};

// One round trip: the page's call, answered once the handler has run.
bool bridgeTrip(BridgedPage& page, const char* pageCall) {
  int64_t target = BenchModule::answered + 1;
  page.view->stringByEvaluatingJavaScriptFromString(pageCall);
  return dispatch::RunLoop::main().runUntil([&] { return BenchModule::answered == target; }, 10000);
}

void bridgeTrips(benchmark::State& state, BridgedPage& page, const char* pageCall) {
  if (!page.ready) {
    state.SkipWithError("the page did not get ready");
    return;
  }
  if (!bridgeTrip(page, pageCall)) {  // warm: the first trip of a kind touches fresh memory
    state.SkipWithError("a round trip did not finish");
    return;
  }
  std::string before = page.view->stringByEvaluatingJavaScriptFromString("bench.answers");
  for (auto _ : state) {
    if (!bridgeTrip(page, pageCall)) {
      state.SkipWithError("a round trip did not finish");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (page.view->stringByEvaluatingJavaScriptFromString("bench.answers") !=
      std::to_string(std::stoll(before) + static_cast<int64_t>(state.iterations())))
    state.SkipWithError("the page missed answers");
}

void bridgeRoundTrips(benchmark::State& state) { bridgeTrips(state, BridgedPage::shared(), kPageCall); }
void bridgeLargeArgument(benchmark::State& state) { bridgeTrips(state, BridgedPage::shared(), "bench.callBig()"); }
void bridgeLargeAnswer(benchmark::State& state) { bridgeTrips(state, BridgedPage::shared(), "bench.askBig()"); }

// The bare engine: a heap of the same Duktape build with just enough of a
// document for the page script's signal frame, which navigates nowhere here.
class BareContext {
 public:
  BareContext() : ctx_(duk_create_heap_default()) {
    eval("var document = {body: {appendChild: function (c) { c.parentNode = this; return c; }},"
         "  createElement: function () { return {style: {}}; }};");
    eval(pageScriptText());
    eval(kPageCode);
    eval("ApiBridge.fetchMessages()");  // the ready report, unanswered here
  }
  ~BareContext() { duk_destroy_heap(ctx_); }
  duk_context* ctx() { return ctx_; }
  // As the web view's evaluation answers: a text, or a number's text.
  std::string eval(const std::string& script) {
    if (duk_peval_lstring(ctx_, script.data(), script.size()) != DUK_EXEC_SUCCESS)
      throw std::runtime_error(std::string("bare script failed: ") + duk_safe_to_string(ctx_, -1));
    std::string out = textOf(-1);
    duk_pop(ctx_);
    return out;
  }
  // A script compiled once, kept in the stash; run() calls it.
  int compile(const std::string& script) {
    duk_push_global_stash(ctx_);
    if (duk_pcompile_lstring(ctx_, DUK_COMPILE_EVAL, script.data(), script.size()) != DUK_EXEC_SUCCESS)
      throw std::runtime_error("bare script did not compile");
    duk_put_prop_index(ctx_, -2, static_cast<duk_uarridx_t>(++compiled_));
    duk_pop(ctx_);
    return compiled_;
  }
  std::string run(int script) {
    duk_push_global_stash(ctx_);
    duk_get_prop_index(ctx_, -1, static_cast<duk_uarridx_t>(script));
    duk_push_global_object(ctx_);
    if (duk_pcall_method(ctx_, 0) != DUK_EXEC_SUCCESS) throw std::runtime_error("bare script failed");
    std::string out = textOf(-1);
    duk_pop_2(ctx_);
    return out;
  }
  // ApiBridge.onCallback(id, <the JSON text decoded>), called directly.
  void answer(int id, const std::string& json) {
    duk_get_global_string(ctx_, "ApiBridge");
    duk_push_string(ctx_, "onCallback");
    duk_push_int(ctx_, id);
    duk_push_lstring(ctx_, json.data(), json.size());
    duk_json_decode(ctx_, -1);
    if (duk_pcall_prop(ctx_, -4, 2) != DUK_EXEC_SUCCESS) throw std::runtime_error("onCallback failed");
    duk_pop_2(ctx_);
  }

 private:
  std::string textOf(duk_idx_t idx) {
    if (!duk_is_string(ctx_, idx) && !duk_is_number(ctx_, idx)) return {};
    duk_dup(ctx_, idx);
    duk_size_t len = 0;
    const char* s = duk_to_lstring(ctx_, -1, &len);
    std::string out(s, len);
    duk_pop(ctx_);
    return out;
  }
  duk_context* ctx_;
  int compiled_ = 0;
};

// The floor's page lives across rounds, as the bridged page does: the page
// script keeps every callback it was given, and a context made afresh for
// each round would measure a smaller page than the bridge meets.
struct BareRoundTripPage {
  BareContext page;
  int call = page.compile(kPageCall);
  int prepare = page.compile(HYApiBridge::kPrepareScript);
  int fetch = page.compile(HYApiBridge::kFetchScript);
  int64_t answered = 0;

  static BareRoundTripPage& shared() {
    static BareRoundTripPage floor;
    return floor;
  }
  void trip() {
    int id = std::stoi(page.run(call));
    page.run(prepare);
    benchmark::DoNotOptimize(page.run(fetch));
    benchmark::DoNotOptimize(page.run(fetch));
    page.answer(id, kAnswer);
    ++answered;
  }
  bool answersKept() { return page.eval("bench.answers") == std::to_string(answered); }
};

// The page queues `calls` calls `rounds` times, each time fetching the
// queue empty in batches, in one evaluation; answers the messages fetched.
constexpr const char* kQueueAndFetch =
    "(function (calls, rounds) {"
    "  var fetched = 0, text;"
    "  for (var r = 0; r < rounds; r++) {"
    "    for (var i = 0; i < calls; i++) ApiBridge.call('BenchModule', 'noop', {i: i});"
    "    ApiBridge.prepareProcessingMessages();"
    "    while ((text = ApiBridge.fetchMessages()) !== '') fetched += 50;"
    "  }"
    "  return fetched;"
    "})";
constexpr int kLongQueue = 100000;  // the page script's bound on its queue

void queueAndFetch(benchmark::State& state, int calls, int rounds) {
  static BareContext page;
  const int script = page.compile(std::string(kQueueAndFetch) + "(" + std::to_string(calls) + ", " +
                                  std::to_string(rounds) + ")");
  for (auto _ : state) {
    if (std::stoll(page.run(script)) < int64_t{calls} * rounds) {
      state.SkipWithError("messages were lost");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * calls * rounds);
}

void longQueueFetched(benchmark::State& state) { queueAndFetch(state, kLongQueue, 1); }
void shortQueuesFetched(benchmark::State& state) { queueAndFetch(state, kLongQueue / 100, 100); }

void bareEngineRoundTrips(benchmark::State& state) {
  BareRoundTripPage& floor = BareRoundTripPage::shared();
  for (auto _ : state) floor.trip();
  state.SetItemsProcessed(state.iterations());
  if (!floor.answersKept()) state.SkipWithError("answers were lost");
}

// What the bridge cannot avoid for a large argument: the page's JSON text of
// the value, handed out of the engine, and the native reader's parse of it.
void bareEngineLargeArgument(benchmark::State& state) {
  static BareContext page;
  static const int stringify = page.compile("JSON.stringify(bench.big)");
  ns::JSON::ReadOptions options;
  options.allowFragments = true;
  benchmark::DoNotOptimize(ns::JSON::parse(page.run(stringify), options));  // warm, as the bridge's
  for (auto _ : state) {
    rt::Id value = ns::JSON::parse(page.run(stringify), options);
    if (!value) {
      state.SkipWithError("the text did not parse");
      return;
    }
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations());
}

void bareEngineLargeAnswer(benchmark::State& state) {
  static BareContext page;
  static const std::string json = page.eval("JSON.stringify(bench.big)");
  static const int ask = page.compile("bench.askBig()");
  page.answer(std::stoi(page.run(ask)), json);  // warm, as the bridge's
  for (auto _ : state) page.answer(std::stoi(page.run(ask)), json);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(bridgeRoundTrips)->Iterations(kRoundTrips)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareEngineRoundTrips)->Iterations(kRoundTrips)->Unit(benchmark::kMicrosecond);
BENCHMARK(bridgeLargeArgument)->Iterations(kLargeTrips)->Unit(benchmark::kMillisecond);
BENCHMARK(bareEngineLargeArgument)->Iterations(kLargeTrips)->Unit(benchmark::kMillisecond);
BENCHMARK(bridgeLargeAnswer)->Iterations(kLargeTrips)->Unit(benchmark::kMillisecond);
BENCHMARK(bareEngineLargeAnswer)->Iterations(kLargeTrips)->Unit(benchmark::kMillisecond);
BENCHMARK(longQueueFetched)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(shortQueuesFetched)->Iterations(1)->Unit(benchmark::kMillisecond);

#if defined(ZOLVAN_HAVE_WEBKIT)
// The round trip on WebKit: the same bridged page on the WebKit engine,
// against that engine's own floor: the same five scripts (the page's call,
// the prepare script, two fetches and the answer "ApiBridge.onCallback(<id>,
// <json>)") evaluated one after the other on a page of the same engine,
// whose signal frame navigates nowhere. Each evaluation is a round trip to
// WebKit's web process; what the bridge adds is the signal: the frame's
// navigation, its decision in the app and the task that runs the pump.
constexpr int kWebKitTrips = 400;

BridgedPage& webKitPage() {
  static BridgedPage page(web::WebKitEngine::factory());
  return page;
}

void webKitBridgeRoundTrips(benchmark::State& state) { bridgeTrips(state, webKitPage(), kPageCall); }

struct WebKitFloorPage {
  rt::Ref<web::WebView> view = web::WebView::make(rt::Rect{{0, 0}, {375, 667}});
  bool ready = false;
  int64_t answered = 0;

  static WebKitFloorPage& shared() {
    static WebKitFloorPage floor;
    return floor;
  }
  WebKitFloorPage() {
    view->setEngineFactory(web::WebKitEngine::factory());
    view->loadHTMLString("<html><body></body></html>", net::URL::URLWithString("http://bench.test/"));
    if (!dispatch::RunLoop::main().runUntil([&] { return view->documentNumber() > 0 && !view->isLoading(); }, 20000))
      return;
    // The page script run with a global of its own, whose document's frame
    // navigates nowhere; its ready report is fetched and left unanswered.
    eval("var benchGlobal = {console: console, document: {"
         "  body: {appendChild: function (c) { c.parentNode = this; return c; }},"
         "  createElement: function () { return {style: {}}; }}};"
         "(function () {\n" +
         pageScriptText() + "\n}).call(benchGlobal);var ApiBridge = benchGlobal.ApiBridge;");
    eval(kPageCode);
    eval(HYApiBridge::kFetchScript);
    ready = eval("typeof bench.call") == "function";
  }
  std::string eval(const std::string& script) { return view->stringByEvaluatingJavaScriptFromString(script); }
  void trip() {
    std::string id = eval(kPageCall);
    eval(HYApiBridge::kPrepareScript);
    benchmark::DoNotOptimize(eval(HYApiBridge::kFetchScript));
    benchmark::DoNotOptimize(eval(HYApiBridge::kFetchScript));
    eval("ApiBridge.onCallback(" + id + ", " + kAnswer + ")");
    ++answered;
  }
  bool answersKept() { return eval("bench.answers") == std::to_string(answered); }
};

void webKitEngineRoundTrips(benchmark::State& state) {
  WebKitFloorPage& floor = WebKitFloorPage::shared();
  if (!floor.ready) {
    state.SkipWithError("the floor's page did not get ready");
    return;
  }
  floor.trip();  // warm, as the bridge's
  for (auto _ : state) floor.trip();
  state.SetItemsProcessed(state.iterations());
  if (!floor.answersKept()) state.SkipWithError("answers were lost");
}

BENCHMARK(webKitBridgeRoundTrips)->Iterations(kWebKitTrips)->Unit(benchmark::kMicrosecond);
BENCHMARK(webKitEngineRoundTrips)->Iterations(kWebKitTrips)->Unit(benchmark::kMicrosecond);

// Answers why the WebKit engine cannot run here, after starting a virtual
// display of this program's own (as the tests do).
std::optional<std::string> startWebKit() {
  std::string display = support::VirtualDisplay::ensure();
  if (!display.empty()) return display;
  return web::WebKitEngine::initialize();
}
#endif

// The comparisons, the headless round trip as the headline.
std::vector<bench::Pair> pairs(bool webKit) {
  std::vector<bench::Pair> out = {
      {"1 MB argument", "bridgeLargeArgument", "bareEngineLargeArgument", "floor", 1, "calls"},
      {"1 MB answer", "bridgeLargeAnswer", "bareEngineLargeAnswer", "floor", 1, "calls"},
      {"long queue", "longQueueFetched", "shortQueuesFetched", "short", kLongQueue, "calls"},
      {"round trip", "bridgeRoundTrips", "bareEngineRoundTrips", "floor", 1, "trips", true},
  };
  if (webKit) out.push_back({"WebKit trip", "webKitBridgeRoundTrips", "webKitEngineRoundTrips", "floor", 1, "trips"});
  return out;
}

// --trips=N: the counted runs for callgrind (see the header). Not inlined,
// so that callgrind finds them by name.
[[gnu::noinline]] bool countedBridgeTrips(BridgedPage& page, int trips) {
  for (int i = 0; i < trips; ++i)
    if (!bridgeTrip(page, kPageCall)) return false;
  return true;
}

[[gnu::noinline]] void countedFloorTrips(BareRoundTripPage& floor, int trips) {
  for (int i = 0; i < trips; ++i) floor.trip();
}

int countTrips(int trips) {
  BridgedPage& page = BridgedPage::shared();
  BareRoundTripPage& floor = BareRoundTripPage::shared();
  if (!page.ready) {
    std::fprintf(stderr, "the page did not get ready\n");
    return 1;
  }
  // Warm-up: both pages as they are after many trips, caches filled.
  for (int i = 0; i < 1000; ++i) {
    if (!bridgeTrip(page, kPageCall)) return 1;
    floor.trip();
  }
  if (!countedBridgeTrips(page, trips)) {
    std::fprintf(stderr, "a round trip did not finish\n");
    return 1;
  }
  countedFloorTrips(floor, trips);
  if (!floor.answersKept()) {
    std::fprintf(stderr, "the floor lost answers\n");
    return 1;
  }
  std::printf("%d round trips of the bridge and of the floor\n", trips);
  return 0;
}

}  // namespace

RT_DEFINE_CLASS(BenchModule, [](rt::ClassBuilder<BenchModule>& b) {
  b.classMethod("noop:argList:", &BenchModule::noop);
  b.classMethod("bigAnswer:argList:", &BenchModule::answerBig);
})

RT_DEFINE_CLASS(BenchDelegate, [](rt::ClassBuilder<BenchDelegate>& b) {
  b.method(web::WebView::kShouldStartLoadOperation,
           [](BenchDelegate&, const rt::Ref<HYWebView>&, const ns::Ref<net::URLRequest>&, int64_t) { return true; });
})

int main(int argc, char** argv) {
  // The 1 MB answer's handler takes longer than a handler should; that is
  // what is measured here, not worth a log line per call.
  ns::Settings::shared().setOverrideForTesting(HYApiBridge::kSlowHandlerSetting, ns::num(60000));
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strncmp(argv[i], "--trips=", 8) == 0) {
      int trips = std::atoi(argv[i] + 8);
      if (trips < 1) {
        std::fprintf(stderr, "%s: --trips takes a whole number above 0\n", argv[0]);
        return 2;
      }
      return countTrips(trips);
    }
    args.push_back(argv[i]);
  }
  bool webKit = false;
#if defined(ZOLVAN_HAVE_WEBKIT)
  if (auto why = startWebKit())
    std::fprintf(stderr, "WebKit round trip not measured: %s\n", why->c_str());
  else
    webKit = true;
#endif
  return bench::compare(static_cast<int>(args.size()), args.data(), pairs(webKit));
}
