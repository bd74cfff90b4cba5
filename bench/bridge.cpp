// Bridge round trips: the page queues a call to a registered handler and
// signals; the pump fetches and dispatches it; the handler answers through
// ApiBridge.onCallback; the next call starts once the page has its answer.
// Measured through a real HYWebView on our Duktape build, against the floor
// of the same work in a bare Duktape context of the same build, with the
// same page script (brivel.js) and page code:
//
//   round trip   the page's call, "ApiBridge.prepareProcessingMessages()",
//                two "ApiBridge.fetchMessages()", each compiled once, and
//                ApiBridge.onCallback called directly with the decoded
//                answer, on one page through all repetitions as the bridge
//                uses one; the old floor, the same five scripts compiled at
//                every evaluation, is printed beside it for continuity;
//   1 MB argument  a call whose argument is 1 MB of records, against the
//                bare engine's JSON.stringify + JSON.parse of that value;
//   1 MB answer  a handler answering 1 MB of records, against the bare
//                engine's JSON decoding of the answer and a direct call of
//                ApiBridge.onCallback with it.
//
// Each figure is measured several times (Google Benchmark repetitions) and
// its median is used. Prints each ratio (bridge time over floor time) and,
// as the last line, "ratio: X" for the round trip.
#include <benchmark/benchmark.h>
#include <duktape.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "brivel/bridge/HYRegister.h"
#include "brivel/xhr/HYXMLHttpRequestDispatcher.h"
#include "brivel/log/HYLogger.h"
#include "brivel/webview/HYJSBridge.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/web/duktape_engine.h"
#include "bench/side_by_side.h"

namespace {

constexpr int kRoundTrips = 10000;
constexpr int kLargeTrips = 40;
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
    static BridgedPage page;
    return page;
  }
  BridgedPage() {
    HYApiBridge::classObject();
    HYApiBridgeManager::classObject();
    HYXMLHttpRequestDispatcher::classObject();
    HYRegister::sharedInstance()->initializeJSObject();
    HYJSBridge::registClass(&BenchModule::classObject(), std::string("BenchModule"));
    view = HYWebView::make(rt::Rect{{0, 0}, {375, 667}});
    view->setEngineFactory(web::DuktapeEngine::factory());
    delegate = std::make_shared<BenchDelegate>();
    bridge = HYJSBridge::make(view, delegate);
    view->loadHTMLString(std::string("<html><body><script>") + kPageCode + "</script></body></html>",
                         net::URL::URLWithString("http://bench.test/"));
    // Ready once the injected script's ready report was answered.
    ready = dispatch::RunLoop::main().runUntil([&] { return view->isDocumentReady(); }, 10000);
    if (ready) bigAnswer() = view->stringByEvaluatingJavaScriptFromString("JSON.stringify(bench.big)");
  }
};

void bridgeTrips(benchmark::State& state, const char* pageCall) {
  BridgedPage& page = BridgedPage::shared();
  if (!page.ready) {
    state.SkipWithError("the page did not get ready");
    return;
  }
  auto& loop = dispatch::RunLoop::main();
  std::string before = page.view->stringByEvaluatingJavaScriptFromString("bench.answers");
  for (auto _ : state) {
    int64_t target = BenchModule::answered + 1;
    page.view->stringByEvaluatingJavaScriptFromString(pageCall);
    if (!loop.runUntil([&] { return BenchModule::answered == target; }, 10000)) {
      state.SkipWithError("a round trip did not finish");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (page.view->stringByEvaluatingJavaScriptFromString("bench.answers") !=
      std::to_string(std::stoll(before) + static_cast<int64_t>(state.iterations())))
    state.SkipWithError("the page missed answers");
}

void bridgeRoundTrips(benchmark::State& state) { bridgeTrips(state, kPageCall); }
void bridgeLargeArgument(benchmark::State& state) { bridgeTrips(state, "bench.callBig()"); }
void bridgeLargeAnswer(benchmark::State& state) { bridgeTrips(state, "bench.askBig()"); }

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

// The floor's page lives across repetitions, as the bridged page does: the
// page script keeps every callback it was given, and a context made afresh
// for each repetition would measure a smaller page than the bridge meets.
struct BareRoundTripPage {
  BareContext page;
  int call = page.compile(kPageCall);
  int prepare = page.compile(HYApiBridge::kPrepareScript);
  int fetch = page.compile(HYApiBridge::kFetchScript);
  int64_t answered = 0;
};

void bareEngineRoundTrips(benchmark::State& state) {
  static BareRoundTripPage shared;
  BareContext& page = shared.page;
  const int call = shared.call, prepare = shared.prepare, fetch = shared.fetch;
  for (auto _ : state) {
    int id = std::stoi(page.run(call));
    page.run(prepare);
    benchmark::DoNotOptimize(page.run(fetch));
    benchmark::DoNotOptimize(page.run(fetch));
    page.answer(id, kAnswer);
  }
  state.SetItemsProcessed(state.iterations());
  shared.answered += static_cast<int64_t>(state.iterations());
  if (page.eval("bench.answers") != std::to_string(shared.answered)) state.SkipWithError("answers were lost");
}

// The floor the figures used before: the five scripts compiled at every
// evaluation.
void bareEngineFiveEvaluations(benchmark::State& state) {
  BareContext page;
  const std::string prepare = HYApiBridge::kPrepareScript;
  const std::string fetch = HYApiBridge::kFetchScript;
  for (auto _ : state) {
    std::string id = page.eval(kPageCall);
    page.eval(prepare);
    benchmark::DoNotOptimize(page.eval(fetch));
    benchmark::DoNotOptimize(page.eval(fetch));
    page.eval("ApiBridge.onCallback(" + id + ", " + kAnswer + ")");
  }
  state.SetItemsProcessed(state.iterations());
}

void bareEngineLargeValue(benchmark::State& state) {
  BareContext page;
  int roundTrip = page.compile("JSON.parse(JSON.stringify(bench.big)).items.length");
  for (auto _ : state) benchmark::DoNotOptimize(page.run(roundTrip));
}

void bareEngineLargeAnswer(benchmark::State& state) {
  BareContext page;
  std::string json = page.eval("JSON.stringify(bench.big)");
  int ask = page.compile("bench.askBig()");
  for (auto _ : state) page.answer(std::stoi(page.run(ask)), json);
  state.SetItemsProcessed(state.iterations());
}

constexpr int kRepetitions = 5;
BENCHMARK(bridgeRoundTrips)->Iterations(kRoundTrips)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareEngineRoundTrips)->Iterations(kRoundTrips)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareEngineFiveEvaluations)
    ->Iterations(kRoundTrips)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(bridgeLargeArgument)->Iterations(kLargeTrips)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(bareEngineLargeValue)->Iterations(kLargeTrips)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(bridgeLargeAnswer)->Iterations(kLargeTrips)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK(bareEngineLargeAnswer)->Iterations(kLargeTrips)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);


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
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RepetitionReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* label, const char* project, const char* floor, const char* goal) {
    double p = reporter.median(project), f = reporter.median(floor);
    if (p > 0 && f > 0) std::printf("%s: %.1f us vs %.1f us, ratio %.2f (goal %s)\n", label, p * 1e6, f * 1e6, p / f, goal);
    return p > 0 && f > 0 ? p / f : 0.0;
  };
  double oldRatio = 0;
  double bridge = reporter.median("bridgeRoundTrips");
  double fiveEvals = reporter.median("bareEngineFiveEvaluations");
  if (bridge > 0 && fiveEvals > 0) oldRatio = bridge / fiveEvals;
  ratio("1 MB argument", "bridgeLargeArgument", "bareEngineLargeValue", "<= 2");
  ratio("1 MB answer", "bridgeLargeAnswer", "bareEngineLargeAnswer", "<= 1.5");
  if (oldRatio > 0)
    std::printf("round trip against the old floor (five scripts compiled each time): %.1f us, ratio %.2f\n",
                fiveEvals * 1e6, oldRatio);
  double roundTrip = ratio("round trip", "bridgeRoundTrips", "bareEngineRoundTrips", "<= 1.5");
  if (roundTrip > 0) std::printf("ratio: %.2f\n", roundTrip);
  benchmark::Shutdown();
  return 0;
}
