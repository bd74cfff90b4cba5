// The web view loads every resource through the URL-loading system: a
// registered protocol sees the page's requests with the browser's user agent,
// and what it does not take reaches the network.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/net/url_loading.h"
#include "platform/web/duktape_engine.h"
#include "platform/web/url_loading_loader.h"
#include "web_test_support.h"

namespace {

// gMutex guards gSeen, which startLoading fills and the test reads once the load is over; both
// take the lock, so the protocol may run on a thread other than the test's.
std::mutex gMutex;
std::vector<std::string> gSeen;  // "<url> <user agent>", under gMutex

// Takes .png requests and answers them with a tiny body.
class PngProtocol final : public net::URLProtocol {
  RT_CLASS(PngProtocol, net::URLProtocol)
 public:
  // The check is on the path's extension, so "/b.png?x=1" is taken too, because the query is not
  // part of the path; "/page" has no png extension and goes to the network.
  static bool canInitWithRequest(const rt::Ref<net::URLRequest>& request) {
    return request->URL()->absoluteURL()->pathExtension() == "png";
  }
  void startLoading() override {
    {
      std::lock_guard lock(gMutex);
      gSeen.push_back(request()->URL()->absoluteString() + " " +
                      request()->valueForHTTPHeaderField("User-Agent").value_or("(none)"));
    }
    // The response, the data and the finish are sent in that order while holding the client's own
    // lock, so the load ends within this one call.
    auto c = client();
    std::lock_guard lock(c->lock());
    c->didReceiveResponse(*this, net::HTTPURLResponse::make(request()->URL(), 200, "HTTP/1.1", {}),
                          net::URLCacheStoragePolicy::NotAllowed);
    c->didLoadData(*this, ns::Data::fromString("png"));
    c->didFinishLoading(*this);
  }
};

TEST(URLLoadingResourceLoaderTest, PageResourcesGoThroughRegisteredProtocolsWithTheBrowserUserAgent) {
  dispatch::RunLoop::setMainThread();
  webtest::LoopbackServer server;
  // Server handlers run on the listening thread, so the counter is atomic.
  std::atomic<int> hits{0};
  server.http().Get("/page", [&](const httplib::Request&, httplib::Response& res) {
    hits++;
    res.set_content("<html><body><img src=\"/a.png\"><img src=\"/b.png?x=1\"></body></html>", "text/html");
  });
  server.http().Get(R"(/.*\.png)", [&](const httplib::Request&, httplib::Response& res) {
    hits++;
    res.set_content("network", "image/png");
  });
  server.start();
  // The protocol is registered before the load so that both image requests meet it, and
  // unregistered right after the pump so later tests do not.
  net::URLProtocol::registerClass<PngProtocol>();

  auto view = std::make_shared<webtest::RecordingWebView>();
  auto delegate = std::make_shared<webtest::RecordingDelegate>();
  view->setEngineFactory(web::DuktapeEngine::factory());
  view->setResourceLoader(web::URLLoadingResourceLoader::shared());
  view->setDelegate(delegate);
  view->loadRequest(webtest::requestFor(server.url("/page")));
  // Three ended resources means the page plus its two images.
  ASSERT_TRUE(webtest::pump([&] { return delegate->count("finish") == 1 && view->ended() == 3; }));
  net::URLProtocol::unregisterClass<PngProtocol>();

  // Only the page reached the server: the png handler never ran, so both images were answered by
  // PngProtocol.
  EXPECT_EQ(hits.load(), 1);  // the document only
  std::lock_guard lock(gMutex);
  // Each image URL is recorded with the exact browser user agent, which shows the page's requests
  // carry it.
  EXPECT_EQ(gSeen, (std::vector<std::string>{server.url("/a.png") + " " + web::kUserAgent,
                                             server.url("/b.png?x=1") + " " + web::kUserAgent}));
  EXPECT_EQ(view->finished.size(), 3u);
}

}  // namespace

RT_DEFINE_CLASS_PLAIN(PngProtocol)
