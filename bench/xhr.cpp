// A page's XMLHttpRequest through the whole path: the page's script queues
// its calls, the bridge pumps them to the native XMLHttpRequest, which
// answers from the expiring data cache or through the URL-loading system
// from a loopback server, and the answer reaches the page's onload.
//
// Measured in the same run, on a real HYWebView on the Duktape engine:
//   cachedGet    one GET carrying "cache-time", answered from the cache
//   networkGet   the same GET without it, answered by the loopback server
//   inFlight     1,000 GETs started at once from one page, all answered by
//                the server (timed per batch; figures per request)
// and, on the expiring data cache that keeps the cached answers (in a
// directory of its own, its index "DataCache.cfg" filled beforehand):
//   storedAnswer/eN  one answer stored (its value file and the whole index
//                    written) with N entries in the index (100, 1,000,
//                    10,000), after a first one: the first write after a
//                    load encodes the whole index, as indexWrite measures;
//                    later ones encode only the new entry
//   deletedAnswer/e10000  one answer deleted from an index of 10,000 entries
//                    (the whole index encoded and written)
//   indexWrite/e10000  the index of 10,000 entries encoded and written, as
//                    the first write after a load does
//   indexLoad/e10000   a store made on an index of 10,000 entries (loaded)
// Each is repeated; the closing lines use each one's median. They print
// requests per second, the data cache's times in milliseconds (wall clock,
// and the CPU time of the thread that stores), and a last line "ratio: X" =
// cached time over network time. The cache lives in a new directory under
// $TMPDIR, or /tmp: on a disk the wall clock includes the file system's
// latency, which a loaded machine's other writes raise.
//
// The same two data-cache steps are also timed as a freshly started app
// meets them, each in a new process (this program run again in a child
// mode, --fresh-child), whose heap has not yet grown to the sizes a warm
// process reuses: the index of 10,000 entries written right after it is
// loaded, and the first answer stored after loading it. Each is run
// kFreshRuns times, in a process of its own every time, and the median
// printed as "index of 10000 entries written, fresh process: X ms" and
// "first stored answer after loading 10000 entries, fresh process: X ms".
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "brivel/bridge/HYRegister.h"
#include "brivel/cache/HYDataValidCache.h"
#include "brivel/log/HYLogger.h"
#include "brivel/webview/HYJSBridge.h"
#include "brivel/xhr/HYXMLHttpRequestDispatcher.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/file_util.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/sandbox.h"
#include "platform/web/duktape_engine.h"
#include "tests/brivel/xhr/xhr_site.h"
#include "bench/side_by_side.h"

namespace {

constexpr int kInFlight = 1000;

// The page's side: GETs counted as they load or fail.
constexpr const char* kPageCode =
    "var bench = {loaded: 0, failed: 0,"
    "  get: function (url, cacheTime) {"
    "    var x = new XMLHttpRequest();"
    "    x.onload = function () { if (x.responseText === 'hello') bench.loaded++; else bench.failed++; };"
    "    x.onerror = function () { bench.failed++; };"
    "    x.open('GET', url);"
    "    if (cacheTime) x.setRequestHeader('cache-time', cacheTime);"
    "    x.send();"
    "  },"
    "  many: function (n, url) { for (var i = 0; i < n; i++) bench.get(url, 0); }};";

class BenchDelegate : public rt::Object {
  RT_CLASS(BenchDelegate, rt::Object)
};

// One page for every benchmark, with a home of its own for the cache.
struct Page {
  xhrtest::XhrSite site{true};  // connections kept alive
  std::string home;
  rt::Ref<HYWebView> view;
  rt::Ref<HYJSBridge> bridge;
  rt::Ref<BenchDelegate> delegate = std::make_shared<BenchDelegate>();
  bool ready = false;

  Page() {
    // Under $TMPDIR when it is set (a memory file system there leaves the
    // disk's latency out of the cache's times), /tmp otherwise.
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/bench-xhr-XXXXXX";
    if (!mkdtemp(tmpl.data())) return;
    home = tmpl;
    ns::Sandbox::setHomeForTesting(home);
    HYLogger::sharedInstance()->setEnabled(getenv("BENCH_XHR_LOG") != nullptr);
    HYApiBridge::classObject();
    HYApiBridgeManager::classObject();
    HYXMLHttpRequestDispatcher::classObject();
    HYRegister::sharedInstance()->initializeJSObject();
    view = HYWebView::make(rt::Rect{{0, 0}, {375, 667}});
    view->setEngineFactory(web::DuktapeEngine::factory());
    bridge = HYJSBridge::make(view, delegate);
    view->loadHTMLString(std::string("<html><body><script>") + kPageCode + "</script></body></html>",
                         net::URL::URLWithString(site.url("/")));
    ready = dispatch::RunLoop::main().runUntil([&] { return view->isDocumentReady(); }, 10000);
  }
  ~Page() {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  std::string eval(const std::string& script) { return view->stringByEvaluatingJavaScriptFromString(script); }
  int64_t loaded() { return std::stoll(eval("bench.loaded")); }
  int64_t failed() { return std::stoll(eval("bench.failed")); }
  // Starts `script` and runs the main loop until `count` more GETs loaded.
  bool run(const std::string& script, int64_t count) {
    int64_t target = loaded() + count;
    eval(script);
    return dispatch::RunLoop::main().runUntil([&] { return loaded() >= target || failed() > 0; }, 60000) &&
           failed() == 0;
  }
};

Page& page() {
  static auto* p = new Page;  // lives for the run
  return *p;
}

std::string getScript(const std::string& url, int cacheTime) {
  return "bench.get('" + url + "', " + std::to_string(cacheTime) + ")";
}

void cachedGet(benchmark::State& state) {
  Page& p = page();
  if (!p.ready) return state.SkipWithError("the page did not get ready");
  const std::string url = p.site.url("/text");
  // The first answer is stored; every later one comes from the cache.
  if (!p.run(getScript(url, 3600), 1)) return state.SkipWithError("the first GET failed");
  const int hits = p.site.hits("/text");
  for (auto _ : state) {
    if (!p.run(getScript(url, 3600), 1)) return state.SkipWithError("a cached GET failed");
  }
  if (p.site.hits("/text") != hits) state.SkipWithError("a cached GET reached the server");
  state.SetItemsProcessed(state.iterations());
}

void networkGet(benchmark::State& state) {
  Page& p = page();
  if (!p.ready) return state.SkipWithError("the page did not get ready");
  const std::string url = p.site.url("/text");
  for (auto _ : state) {
    if (!p.run(getScript(url, 0), 1)) return state.SkipWithError("a GET failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void inFlight(benchmark::State& state) {
  Page& p = page();
  if (!p.ready) return state.SkipWithError("the page did not get ready");
  const std::string script = "bench.many(" + std::to_string(kInFlight) + ", '" + p.site.url("/text") + "')";
  for (auto _ : state) {
    if (!p.run(script, kInFlight)) return state.SkipWithError("a request in flight failed");
  }
  state.SetItemsProcessed(state.iterations() * kInFlight);
}

// ---------------------------------------------------------------------------
// The data cache on its own

// A final answer as the native XMLHttpRequest stores it.
rt::Ref<ns::Dictionary> answer(int i) {
  return ns::dict({{"id", ns::str(std::to_string(i))},
                   {"readyState", ns::num(4)},
                   {"status", ns::num(200)},
                   {"statusText", ns::str("OK")},
                   {"responseText", ns::str(R"({"code":0,"msg":"ok","data":{"list":[1,2,3],"page":)" +
                                            std::to_string(i) + "}}")}});
}

std::string answerURL(int i) { return "http://127.0.0.1:8080/api/list?page=" + std::to_string(i); }

// A store of the user `user` whose index holds `entries` answers kept in
// files, written in one go (as that many stored answers leave it).
rt::Ref<HYDataValidCache> filledStore(const std::string& user, int entries) {
  auto probe = HYDataValidCache::initWithCacheUser(user);
  auto index = ns::Dictionary::make();
  double expires = ns::Date::now()->timeIntervalSince1970() + 86400;
  for (int i = 0; i < entries; ++i) {
    auto entry = ns::Dictionary::make();
    entry->setObject(ns::boolean(true), HYDataValidCache::kIsFileKey);
    entry->setObject(ns::num(expires + i), HYDataValidCache::kExpiresKey);
    index->setObject(entry, answerURL(i));
  }
  ns::writeFileAtomically(probe->getCfgPath(), ns::KeyedArchiver::archivedDataWithRootObject(index)->bytes());
  return HYDataValidCache::initWithCacheUser(user);  // loads that index
}

void storedAnswer(benchmark::State& state, int entries) {
  if (!page().ready) return state.SkipWithError("the page did not get ready");
  auto store = filledStore("stored-" + std::to_string(entries), entries);
  int next = entries;
  if (!store->setCacheAuto(answerURL(next), answer(next), 3600)) return state.SkipWithError("not stored");
  ++next;
  for (auto _ : state) {
    if (!store->setCacheAuto(answerURL(next), answer(next), 3600)) return state.SkipWithError("not stored");
    ++next;
  }
  if (!store->lastIndexWriteReusedForTesting()) state.SkipWithError("the index was encoded whole");
}

void deletedAnswer(benchmark::State& state, int entries) {
  if (!page().ready) return state.SkipWithError("the page did not get ready");
  auto store = filledStore("deleted-" + std::to_string(entries), entries);
  int next = 0;
  for (auto _ : state) store->deleteCache(answerURL(next++));
  if (store->hasCached(answerURL(0))) state.SkipWithError("not deleted");
}

void indexWrite(benchmark::State& state, int entries) {
  if (!page().ready) return state.SkipWithError("the page did not get ready");
  const std::string user = "write-" + std::to_string(entries);
  filledStore(user, entries);
  rt::Ref<HYDataValidCache> store;
  for (auto _ : state) {
    state.PauseTiming();
    store.reset();  // the last one goes outside the timing too
    store = HYDataValidCache::initWithCacheUser(user);  // its first write encodes everything
    state.ResumeTiming();
    if (!store->updateCfg()) return state.SkipWithError("the index was not written");
  }
}

void indexLoad(benchmark::State& state, int entries) {
  if (!page().ready) return state.SkipWithError("the page did not get ready");
  std::string user = "load-" + std::to_string(entries);
  filledStore(user, entries);
  for (auto _ : state) {
    auto store = HYDataValidCache::initWithCacheUser(user);
    if (!store->hasCached(answerURL(entries - 1))) return state.SkipWithError("the index did not load");
  }
}

// ---------------------------------------------------------------------------
// The data cache in a fresh process

constexpr int kFreshEntries = 10000;
constexpr int kFreshRuns = 7;
constexpr const char* kFreshChildFlag = "--fresh-child";

// In the child: loads the index of `user` under `home` and times one step,
// in milliseconds; negative when the step failed.
double freshChildStep(const std::string& home, const std::string& user, const std::string& step) {
  ns::Sandbox::setHomeForTesting(home);
  HYLogger::sharedInstance()->setEnabled(false);
  auto store = HYDataValidCache::initWithCacheUser(user);
  if (!store || !store->hasCached(answerURL(kFreshEntries - 1))) return -1;
  const auto start = std::chrono::steady_clock::now();
  bool done = step == "write" ? store->updateCfg()
                              : store->setCacheAuto(answerURL(kFreshEntries), answer(kFreshEntries), 3600);
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  return done ? took.count() : -1;
}

// Quotes a text for the shell.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The median of kFreshRuns children timing `step`, each on an index of
// kFreshEntries entries of its own; 0 when a child failed.
double freshProcessMedian(const std::string& step) {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/bench-xhr-fresh-XXXXXX";
  if (!mkdtemp(tmpl.data())) return 0;
  const std::string home = tmpl;
  ns::Sandbox::setHomeForTesting(home);
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  std::vector<double> times;
  for (int run = 0; run < kFreshRuns && !ec; ++run) {
    const std::string user = step + "-" + std::to_string(run);
    filledStore(user, kFreshEntries);
    std::string command = quoted(self) + " " + kFreshChildFlag + " " + quoted(home) + " " + user + " " + step;
    FILE* child = popen(command.c_str(), "r");
    if (!child) break;
    double ms = -1;
    if (std::fscanf(child, "%lf", &ms) != 1) ms = -1;
    if (pclose(child) != 0 || ms < 0) break;
    times.push_back(ms);
  }
  std::filesystem::remove_all(home, ec);
  if (times.size() != static_cast<size_t>(kFreshRuns)) return 0;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

constexpr int kRepetitions = 5;
BENCHMARK(cachedGet)->Iterations(1000)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
BENCHMARK(networkGet)->Iterations(300)->Repetitions(kRepetitions)->Unit(benchmark::kMicrosecond);
BENCHMARK(inFlight)->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(storedAnswer, e100, 100)->Iterations(50)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(storedAnswer, e1000, 1000)->Iterations(20)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(storedAnswer, e10000, 10000)->Iterations(10)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(deletedAnswer, e10000, 10000)
    ->Iterations(10)
    ->Repetitions(kRepetitions)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(indexWrite, e10000, 10000)->Iterations(10)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(indexLoad, e10000, 10000)->Iterations(3)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond);


}  // namespace

RT_DEFINE_CLASS(BenchDelegate, [](rt::ClassBuilder<BenchDelegate>& b) {
  b.method(web::WebView::kShouldStartLoadOperation,
           [](BenchDelegate&, const rt::Ref<HYWebView>&, const ns::Ref<net::URLRequest>&, int64_t) { return true; });
})

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], kFreshChildFlag) == 0) {
    double ms = freshChildStep(argv[2], argv[3], argv[4]);
    std::printf("%.3f\n", ms);
    return ms < 0 ? 1 : 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RepetitionReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double cached = reporter.median("cachedGet");
  double network = reporter.median("networkGet");
  double parallel = reporter.median("inFlight") / kInFlight;  // one iteration is kInFlight requests
  if (cached > 0) std::printf("cached GET: %.0f requests/s\n", 1.0 / cached);
  if (network > 0) std::printf("network GET: %.0f requests/s\n", 1.0 / network);
  if (parallel > 0) std::printf("%d in flight: %.0f requests/s\n", kInFlight, 1.0 / parallel);
  // The data cache's times: wall clock, then CPU time.
  auto cacheLine = [&](const std::string& name, const std::string& what) {
    if (double t = reporter.median(name); t > 0)
      std::printf("%s: %.2f ms (CPU %.2f ms)\n", what.c_str(), t * 1e3, reporter.cpuMedian(name) * 1e3);
  };
  for (int n : {100, 1000, 10000})
    cacheLine("storedAnswer/e" + std::to_string(n),
              "one stored answer, " + std::to_string(n) + " entries in the index");
  cacheLine("deletedAnswer/e10000", "one answer deleted, 10000 entries in the index");
  cacheLine("indexWrite/e10000", "index of 10000 entries written");
  cacheLine("indexLoad/e10000", "index of 10000 entries loaded");
  if (double ms = freshProcessMedian("write"); ms > 0)
    std::printf("index of %d entries written, fresh process: %.2f ms\n", kFreshEntries, ms);
  if (double ms = freshProcessMedian("store"); ms > 0)
    std::printf("first stored answer after loading %d entries, fresh process: %.2f ms\n", kFreshEntries, ms);
  if (cached > 0 && network > 0) std::printf("ratio: %.2f\n", cached / network);
  benchmark::Shutdown();
  return 0;
}
