// Page images through the intercepting protocol. Measured in one run against
// one loopback server:
//   - an image answered from the pre-cache's memory (a handler like the image
//     setter's that keeps the image in memory),
//   - the same image answered from its file (the image setter itself, which
//     drops each image from memory after answering),
//   - the reference: a direct loopback HTTP fetch of the same image through
//     the same URL-loading system (a native user agent, so not intercepted),
//   - a page with 50 images in a container web view, cold (every image
//     downloaded: new image URLs each time) and warm (the same page again,
//     every image from the cache).
// Every answer is waited for on the main run loop, as a web view waits.
//
// The pairs run side by side in rounds (bench/side_by_side.h): memory cache
// and file cache each against the loopback fetch, the warm page against the
// cold one. Prints both times and rates of each pair with the median of its
// per-round ratios, and a last line "ratio: X" = memory-cache answer time
// over loopback fetch time.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "bench/side_by_side.h"
#include "brivel/log/HYLogger.h"
#include "brivel/utils/HYTaskQueue.h"
#include "brivel/webview/HYWebImageSetter.h"
#include "brivel/webview/HYWebView.h"
#include "brivel/webview/HYWebViewProxy.h"
#include "brivel/webview/HYWebViewResponse.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/sandbox.h"
#include "platform/media/png_codec.h"
#include "platform/net/url_connection.h"
#include "platform/web/engine.h"

namespace {

constexpr int kImagesPerPage = 50;
constexpr const char* kNativeAgent = "Zolvan-Bench/1.0";

std::string imageBytes() {
  media::Bitmap b{32, 32, std::vector<uint8_t>(32 * 32 * 4)};
  for (size_t i = 0; i < b.pixels.size(); ++i) b.pixels[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(i * 7);
  auto png = media::encodePNG(b);
  return std::string(png->begin(), png->end());
}

// The loopback server: any "/....png" is the image; "/page?gen=G" a page of
// 50 images under "/p/G/".
class Server {
 public:
  Server() : image_(imageBytes()) {
    http_.Get(R"(/.*\.png)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(image_, "image/png");
    });
    http_.Get("/page", [](const httplib::Request& req, httplib::Response& res) {
      std::string gen = req.get_param_value("gen");
      std::string html = "<html><body>";
      for (int i = 0; i < kImagesPerPage; ++i) html += "<img src=\"/p/" + gen + "/" + std::to_string(i) + ".png\">";
      res.set_content(html + "</body></html>", "text/html");
    });
    http_.set_tcp_nodelay(true);  // no Nagle delay between the header and body writes
    // Idle keep-alive connections hold a worker each: room for a page's worth.
    http_.new_task_queue = [] { return new httplib::ThreadPool(4 * kImagesPerPage); };
    port_ = http_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { http_.listen_after_bind(); });
    while (!http_.is_running()) std::this_thread::yield();
  }
  ~Server() {
    http_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  std::string image_;
  httplib::Server http_;
  int port_ = 0;
  std::thread thread_;
};

Server& server() {
  static auto* s = new Server;
  return *s;
}

class Waiter final : public net::URLConnectionDelegate {
 public:
  bool done = false;
  size_t bytes = 0;
  int64_t status = 0;
  void connectionDidReceiveResponse(net::URLConnection&, const rt::Ref<net::URLResponse>& r) override {
    status = std::static_pointer_cast<net::HTTPURLResponse>(r)->statusCode();
  }
  void connectionDidReceiveData(net::URLConnection&, const rt::Ref<ns::Data>& d) override { bytes += d->length(); }
  void connectionDidFinishLoading(net::URLConnection&) override { done = true; }
  void connectionDidFailWithError(net::URLConnection&, const rt::Ref<ns::Error>&) override { done = true; }
};

// Loads one URL through the URL-loading system and waits on the main run
// loop; false unless a 200 answer with a body came.
bool fetch(const std::string& url, const char* agent) {
  auto request = net::URLRequest::requestWithURL(net::URL::URLWithString(url));
  request->setValue(std::string_view(agent), "User-Agent");
  auto waiter = std::make_shared<Waiter>();
  auto connection = net::URLConnection::connectionWithRequest(request, waiter);
  dispatch::RunLoop::main().runUntil([&] { return waiter->done; }, 10000);
  return waiter->status == 200 && waiter->bytes > 0;
}

// Waits for the image file writes that downloads queued on the container's
// background queue (each one an atomic write with fsync).
void settleFileWrites() { HYTaskQueue::sharedInstance()->backQueue()->sync([] {}); }

void answerLoop(benchmark::State& state, const std::string& url, const char* agent) {
  if (!fetch(url, agent)) state.SkipWithError("the first answer failed");  // primes caches and connections
  for (auto _ : state) {
    if (!fetch(url, agent)) {
      state.SkipWithError("an answer failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void memoryCacheAnswer(benchmark::State& state) {
  static std::once_flag registered;
  static auto* preCache = new rt::Ref<HYImagePreCache>(std::make_shared<HYImagePreCache>());
  std::string url = server().url("/memory.png");
  std::call_once(registered, [&] {
    auto imageURL = net::URL::URLWithString(url);
    HYWebViewProxy::handleRequestsWithHost(std::string("127\\.0\\.0\\.1"), std::string("/memory\\.png"),
                                           [imageURL](const rt::Ref<net::URLRequest>&,
                                                      const rt::Ref<HYWebViewResponse>& response) {
                                             HYTaskQueue::sharedInstance()->background([imageURL, response] {
                                               (*preCache)->prepareImage(
                                                   imageURL, true,
                                                   [response](const rt::Ref<ui::Image>& image,
                                                              const std::optional<std::string>&, bool) {
                                                     response->respondWithImage(image);
                                                   });
                                             });
                                           });
  });
  answerLoop(state, url, web::kUserAgent);
}

void fileCacheAnswer(benchmark::State& state) {
  static auto* setter = new rt::Ref<HYWebImageSetter>(std::make_shared<HYWebImageSetter>());
  std::string url = server().url("/file.png");
  static std::once_flag registered;
  std::call_once(registered, [&] {
    (*setter)->handleImage(HYWebImageSetterTask::create(nullptr, net::URL::URLWithString(url)));
    fetch(url, web::kUserAgent);  // the download, whose file write follows
    settleFileWrites();
  });
  answerLoop(state, url, web::kUserAgent);
}

void loopbackFetch(benchmark::State& state) { answerLoop(state, server().url("/direct.png"), kNativeAgent); }

// Loads the page of a generation in a new web view and waits for every
// resource to end; false when that did not happen.
bool loadPage(const std::string& gen) {
  auto view = HYWebView::make();
  view->loadRequest(net::URLRequest::requestWithURL(net::URL::URLWithString(server().url("/page?gen=" + gen))));
  bool ok = dispatch::RunLoop::main().runUntil(
      [&] { return view->resourceCount() == kImagesPerPage + 1 && view->resourceCompletedCount() == kImagesPerPage + 1; },
      20000);
  return ok;
}

void pageCold(benchmark::State& state) {
  static int generation = 0;
  for (auto _ : state) {
    if (!loadPage("cold" + std::to_string(++generation))) {
      state.SkipWithError("the page did not finish");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kImagesPerPage);
}

void pageWarm(benchmark::State& state) {
  if (!loadPage("warm")) state.SkipWithError("the first load did not finish");
  settleFileWrites();
  for (auto _ : state) {
    if (!loadPage("warm")) {
      state.SkipWithError("the page did not finish");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kImagesPerPage);
}

// Wall time: the work happens on other threads while the main thread waits.
BENCHMARK(memoryCacheAnswer)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(fileCacheAnswer)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(loopbackFetch)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(pageCold)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(pageWarm)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  dispatch::RunLoop::setMainThread();
  char home[] = "/tmp/bench-images-XXXXXX";  // a home of its own: the image files go there
  if (!mkdtemp(home)) return 1;
  ns::Sandbox::setHomeForTesting(std::string(home));
  HYLogger::sharedInstance()->disable();  // the answers log nothing worth reading here

  bench::Pair memory{"memory cache", "memoryCacheAnswer", "loopbackFetch", "loopback", 1, "answers"};
  memory.headline = true;  // the last line: memory-cache answer time over loopback fetch time
  const int status = bench::compare(argc, argv,
                                    {memory,
                                     {"file cache", "fileCacheAnswer", "loopbackFetch", "loopback", 1, "answers"},
                                     {"warm page", "pageWarm", "pageCold", "cold page", kImagesPerPage, "images"}});
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return status;
}
