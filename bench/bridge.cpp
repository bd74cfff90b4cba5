// Bridge round trips: the page queues one call to a registered no-op handler
// and signals; the pump fetches and dispatches it; the handler answers
// through ApiBridge.onCallback; the next call starts once the page has its
// answer. Measured through a real HYWebView on the Duktape engine, and, as
// the floor, the same scripts evaluated in a bare Duktape context with no
// bridge around them: per round trip the page's call,
// "ApiBridge.prepareProcessingMessages()", two "ApiBridge.fetchMessages()"
// and the "ApiBridge.onCallback(...)".
//
// Prints both figures in calls per second and a last line "ratio: X" (bridge
// time over bare-engine time).
#include <benchmark/benchmark.h>
#include <duktape.h>

#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include "brivel/bridge/HYRegister.h"
#include "brivel/bridge/HYXMLHttpRequestDispatcher.h"
#include "brivel/log/HYLogger.h"
#include "brivel/webview/HYJSBridge.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/web/duktape_engine.h"

namespace {

constexpr int kRoundTrips = 10000;
constexpr const char* kAnswer = "{\"code\":1}";

// The page's side of the benchmark: one call, answered into a counter.
constexpr const char* kPageCode =
    "var bench = {answers: 0,"
    "  call: function () { return ApiBridge.call('BenchModule', 'noop', {}, bench.done); },"
    "  done: function () { bench.answers++; }};";
constexpr const char* kPageCall = "bench.call()";

// A no-op module: answers every call at once.
class BenchModule : public rt::Object {
  RT_CLASS(BenchModule, rt::Object)
 public:
  static inline int64_t answered = 0;
  static void noop(const rt::Ref<HYWebView>& view, const rt::Ref<HYArgList>& args) {
    HYJSBridge::callbackJS(view, args->getCallback(), std::string(kAnswer));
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

void bridgeRoundTrips(benchmark::State& state) {
  HYApiBridge::classObject();
  HYApiBridgeManager::classObject();
  HYXMLHttpRequestDispatcher::classObject();
  HYRegister::sharedInstance()->initializeJSObject();
  HYJSBridge::registClass(&BenchModule::classObject(), std::string("BenchModule"));

  auto view = HYWebView::make(rt::Rect{{0, 0}, {375, 667}});
  view->setEngineFactory(web::DuktapeEngine::factory());
  auto delegate = std::make_shared<BenchDelegate>();
  auto bridge = HYJSBridge::make(view, delegate);
  view->loadHTMLString(std::string("<html><body><script>") + kPageCode + "</script></body></html>",
                       net::URL::URLWithString("http://bench.test/"));
  auto& loop = dispatch::RunLoop::main();
  // The page is ready once the injected script's ready report was answered.
  if (!loop.runUntil([&] { return view->isDocumentReady(); }, 10000)) {
    state.SkipWithError("the page did not get ready");
    return;
  }
  for (auto _ : state) {
    int64_t target = BenchModule::answered + 1;
    view->stringByEvaluatingJavaScriptFromString(kPageCall);
    if (!loop.runUntil([&] { return BenchModule::answered == target; }, 10000)) {
      state.SkipWithError("a round trip did not finish");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
  if (view->stringByEvaluatingJavaScriptFromString("bench.answers") != std::to_string(state.iterations()))
    state.SkipWithError("the page missed answers");
}

// The bare engine: a Duktape heap with just enough of a document for the
// page script's signal frame, which navigates nowhere here.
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
  // As the web view's evaluation answers: a text, or a number's text.
  std::string eval(const std::string& script) {
    std::string out;
    if (duk_peval_lstring(ctx_, script.data(), script.size()) != DUK_EXEC_SUCCESS) {
      throw std::runtime_error(std::string("bare script failed: ") + duk_safe_to_string(ctx_, -1));
    }
    if (duk_is_string(ctx_, -1) || duk_is_number(ctx_, -1)) {
      duk_size_t len = 0;
      const char* s = duk_to_lstring(ctx_, -1, &len);
      out.assign(s, len);
    }
    duk_pop(ctx_);
    return out;
  }

 private:
  duk_context* ctx_;
};

void bareEngineRoundTrips(benchmark::State& state) {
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
  if (page.eval("bench.answers") != std::to_string(state.iterations())) state.SkipWithError("answers were lost");
}

// Each measured several times; the closing lines use each one's fastest run,
// the one least disturbed by the rest of the machine.
constexpr int kRepetitions = 5;
BENCHMARK(bridgeRoundTrips)->Iterations(kRoundTrips)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareEngineRoundTrips)->Iterations(kRoundTrips)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's fastest seconds per round trip for the closing lines.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> secondsPerCall;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0 || run.run_type != Run::RT_Iteration) continue;
      double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      auto [it, added] = secondsPerCall.emplace(run.run_name.function_name, seconds);
      if (!added && seconds < it->second) it->second = seconds;
    }
  }
};

}  // namespace

RT_DEFINE_CLASS(BenchModule, [](rt::ClassBuilder<BenchModule>& b) {
  b.classMethod("noop:argList:", &BenchModule::noop);
})

RT_DEFINE_CLASS(BenchDelegate, [](rt::ClassBuilder<BenchDelegate>& b) {
  b.method(web::WebView::kShouldStartLoadOperation,
           [](BenchDelegate&, const rt::Ref<HYWebView>&, const ns::Ref<net::URLRequest>&, int64_t) { return true; });
})

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto find = [&](const char* prefix) -> double {
    for (const auto& [name, seconds] : reporter.secondsPerCall)
      if (name.rfind(prefix, 0) == 0) return seconds;
    return 0;
  };
  double bridge = find("bridgeRoundTrips");
  double bare = find("bareEngineRoundTrips");
  if (bridge > 0) std::printf("bridge: %.0f calls/s\n", 1.0 / bridge);
  if (bare > 0) std::printf("bare engine: %.0f calls/s\n", 1.0 / bare);
  if (bridge > 0 && bare > 0) std::printf("ratio: %.2f\n", bridge / bare);
  benchmark::Shutdown();
  return 0;
}
