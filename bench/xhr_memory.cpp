// The memory one large XMLHttpRequest answer takes: a page on the Duktape
// engine GETs a 60 MiB text from a loopback server, and the answer goes the
// whole way (loader, URL-loading system, native XMLHttpRequest, the page's
// onload with its responseText). The page runs in a process of its own,
// forked for each run, whose peak resident memory (VmHWM) is read once the
// page has the text; the server stays in the parent, so the figure is the
// app side's alone.
//
// Printed: the peak, the peak before the request (the page ready), and the
// peak over the answer's size (goal: at most 3).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "brivel/bridge/HYRegister.h"
#include "brivel/log/HYLogger.h"
#include "brivel/webview/HYJSBridge.h"
#include "brivel/xhr/HYXMLHttpRequestDispatcher.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/sandbox.h"
#include "platform/web/duktape_engine.h"
#include "tests/support/loopback_httplib.h"

namespace {

constexpr size_t kAnswerBytes = size_t{60} << 20;

constexpr const char* kPageCode =
    "var big = {done: 0, length: -1};"
    "function getBig(url) {"
    "  var x = new XMLHttpRequest();"
    "  x.onload = function () { big.length = x.responseText.length; big.done = 1; };"
    "  x.onerror = function () { big.done = -1; };"
    "  x.open('GET', url);"
    "  x.send();"
    "}";

class BenchDelegate : public rt::Object {
  RT_CLASS(BenchDelegate, rt::Object)
};

// The process's peak resident memory so far, in bytes (0 when unknown).
size_t peakResident() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// A loopback server whose "/large" answers kAnswerBytes of text, made in
// pieces as they are sent.
struct LargeSite {
  httplib::Server server;
  int port = 0;
  std::thread thread;
  LargeSite() {
    server.Get("/large", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(kAnswerBytes, "text/plain; charset=utf-8",
                               [](size_t offset, size_t length, httplib::DataSink& sink) {
                                 std::string piece(std::min(length, size_t{1} << 20), 'a');
                                 for (size_t i = 0; i < piece.size(); ++i)
                                   piece[i] = static_cast<char>('a' + (offset + i) % 26);
                                 return sink.write(piece.data(), piece.size());
                               });
    });
    port = loopback::bindLoopback(server);
    thread = std::thread([this] { server.listen_after_bind(); });
    while (port > 0 && !server.is_running()) std::this_thread::yield();
  }
  ~LargeSite() {
    server.stop();
    thread.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

struct Figures {
  size_t before = 0;  // peak with the page ready, before the request
  size_t peak = 0;    // peak once the page has the answer
  long long length = -1;  // the responseText's length the page saw
};

// In the forked process: the page, its request and the figures; 0 on success.
int runPage(const std::string& root, Figures* out) {
  char home[] = "/tmp/bench-xhr-memory-XXXXXX";
  if (!mkdtemp(home)) return 1;
  ns::Sandbox::setHomeForTesting(home);
  HYLogger::sharedInstance()->setEnabled(false);
  HYApiBridge::classObject();
  HYApiBridgeManager::classObject();
  HYXMLHttpRequestDispatcher::classObject();
  HYRegister::sharedInstance()->initializeJSObject();
  auto view = HYWebView::make(rt::Rect{{0, 0}, {375, 667}});
  view->setEngineFactory(web::DuktapeEngine::factory());
  auto delegate = std::make_shared<BenchDelegate>();
  auto bridge = HYJSBridge::make(view, delegate);
  view->loadHTMLString(std::string("<html><body><script>") + kPageCode + "</script></body></html>",
                       net::URL::URLWithString(root + "/"));
  auto& loop = dispatch::RunLoop::main();
  int rc = 2;
  if (loop.runUntil([&] { return view->isDocumentReady(); }, 10000)) {
    out->before = peakResident();
    view->stringByEvaluatingJavaScriptFromString("getBig('" + root + "/large')");
    if (loop.runUntil([&] { return view->stringByEvaluatingJavaScriptFromString("big.done") != "0"; }, 120000)) {
      out->peak = peakResident();
      out->length = std::stoll(view->stringByEvaluatingJavaScriptFromString("big.length"));
      rc = 0;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}

Figures lastFigures;

void oneLargeAnswer(benchmark::State& state) {
  LargeSite site;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) return state.SkipWithError("no pipe");
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      Figures figures;
      int rc = runPage(site.url(""), &figures);
      if (rc == 0) (void)!write(fds[1], &figures, sizeof figures);
      _exit(rc);
    }
    close(fds[1]);
    Figures figures;
    ssize_t n = read(fds[0], &figures, sizeof figures);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (n != static_cast<ssize_t>(sizeof figures) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return state.SkipWithError("the page did not get the answer");
    if (figures.length != static_cast<long long>(kAnswerBytes))
      return state.SkipWithError("the page's responseText has another length");
    lastFigures = figures;
    state.counters["peak_MiB"] = static_cast<double>(figures.peak) / (1 << 20);
    state.counters["before_MiB"] = static_cast<double>(figures.before) / (1 << 20);
  }
}

}  // namespace

BENCHMARK(oneLargeAnswer)->Iterations(1)->Unit(benchmark::kMillisecond);

RT_DEFINE_CLASS(BenchDelegate, [](rt::ClassBuilder<BenchDelegate>& b) {
  b.method(web::WebView::kShouldStartLoadOperation,
           [](BenchDelegate&, const rt::Ref<HYWebView>&, const ns::Ref<net::URLRequest>&, int64_t) { return true; });
})

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  if (lastFigures.peak > 0) {
    double mib = 1 << 20;
    std::printf("one %zu MiB XMLHttpRequest answer on Duktape: peak resident %.0f MiB (%.0f MiB before the request), "
                "%.2f times the answer\n",
                kAnswerBytes >> 20, lastFigures.peak / mib, lastFigures.before / mib,
                static_cast<double>(lastFigures.peak) / kAnswerBytes);
  }
  benchmark::Shutdown();
  return 0;
}
