// The image pre-cache (delegates, keep-in-memory, file caching) and the web
// image setter's registrations, against a loopback image server.
#include <gtest/gtest.h>
#include "tests/support/loopback_httplib.h"

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "brivel/webview/HYImagePreCache.h"
#include "brivel/webview/HYWebImageSetter.h"
#include "brivel/webview/HYWebView.h"
#include "brivel/webview/HYWebViewProxy.h"
#include "brivel/webview/HYWebViewURLProtocol.h"
#include "platform/dispatch/dispatch.h"
#include "platform/net/url_connection.h"
#include "platform/web/engine.h"

namespace {

using rt::Ref;

// Answers the pre-cache's delegate calls; records them as
// "image <url> <yes|nil> <cached>" and "file <url> <yes|nil> <cached>".
class Listener : public rt::Object {
  RT_CLASS(Listener, rt::Object)
 public:
  // Locked by note and count, so the pump predicate can read the size while delegate calls are
  // still arriving.
  std::mutex mutex;
  // Entries are kept in arrival order, and the test compares the whole vector, so both the order
  // and the exact text matter.
  std::vector<std::string> heard;
  void fetchImage(const rt::Id& url, const rt::Id& image, bool cached) { note("image", url, image, cached); }
  void fetchImageFile(const rt::Id& url, const rt::Id& path, bool cached) { note("file", url, path, cached); }
  size_t count() {
    std::lock_guard lock(mutex);
    return heard.size();
  }

 private:
  void note(const char* kind, const rt::Id& url, const rt::Id& value, bool cached) {
    std::lock_guard lock(mutex);
    heard.push_back(std::string(kind) + " " + url->description() + " " + (value ? "yes" : "nil") + " " +
                    (cached ? "cached" : "fetched"));
  }
};

// Answers only the file call.
class FileListener : public rt::Object {
  // Only fetchImageFile is registered for this class at the end of the file, so the pre-cache can
  // reach it through the file call alone.
  RT_CLASS(FileListener, rt::Object)
 public:
  // Atomic, so the pump predicates can read it without a lock.
  std::atomic<int> calls{0};
  void fetchImageFile(const rt::Id&, const rt::Id&, bool) { calls++; }
};

// Runs the main run loop until done returns true or ms milliseconds pass, 30 seconds by default.
// The tests assert on the result, so a false return ends the test as a timeout.
bool pump(const std::function<bool()>& done, uint64_t ms = 30000) { return dispatch::RunLoop::main().runUntil(done, ms); }

class ImagePreCacheTest : public ::testing::Test {
 protected:
  // Marks this thread as the main run-loop thread before anything is dispatched, then starts a
  // loopback server that answers any .png path.
  void SetUp() override {
    dispatch::RunLoop::setMainThread();
    server_.set_keep_alive_max_count(1);
    server_.Get(R"(/.*\.png)", [this](const httplib::Request&, httplib::Response& res) {
      // Counts downloads, so the tests can tell whether memory or file caching spared a request.
      hits_++;
      // A 2x2 bitmap with 4 bytes per pixel, so 16 bytes, all set to the same value.
      media::Bitmap b{2, 2, std::vector<uint8_t>(16, 90)};
      res.set_content(std::string(ui::ImagePNGRepresentation(ui::Image::imageWithBitmap(b))->view()), "image/png");
    });
    // Binds before the listening thread starts, so port_ is known when url() builds addresses.
    port_ = loopback::bindLoopback(server_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
    // Clears the on-disk pool so files left by earlier tests cannot turn a download into a cached
    // answer and throw off hits_.
    cache_->imageCache()->deleteCachePool();  // nothing left from other tests
  }
  void TearDown() override {
    // Stops the server before joining, since listen_after_bind does not return until the server
    // stops.
    server_.stop();
    thread_.join();
  }
  Ref<net::URL> url(const std::string& path) const {
    return net::URL::URLWithString("http://127.0.0.1:" + std::to_string(port_) + path);
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::atomic<int> hits_{0};
  Ref<HYImagePreCache> cache_ = std::make_shared<HYImagePreCache>();
};

TEST_F(ImagePreCacheTest, DelegatesAreRegisteredOnceAndToldInOrder) {
  auto listener = std::make_shared<Listener>();
  auto fileOnly = std::make_shared<FileListener>();
  auto plain = std::make_shared<rt::Object>();  // answers neither call: skipped
  EXPECT_TRUE(cache_->registerDelegate(listener));
  // A second registration of the same object returns false.
  EXPECT_FALSE(cache_->registerDelegate(listener));
  EXPECT_FALSE(cache_->registerDelegate(nullptr));
  // Accepted even though it answers neither call; it is then passed over when the pre-cache
  // notifies delegates.
  EXPECT_TRUE(cache_->registerDelegate(plain));
  EXPECT_TRUE(cache_->registerDelegate(fileOnly));
  cache_->removeDelegate(std::make_shared<Listener>());  // not registered: nothing happens

  auto u = url("/a.png");
  cache_->prepareImage(u);  // downloads, keeps it in memory, tells the image call
  // Delegate calls come through the run loop, so the loop must be pumped before the result can be
  // seen.
  ASSERT_TRUE(pump([&] { return listener->count() == 1; }));
  cache_->prepareImage(u);  // from memory now
  ASSERT_TRUE(pump([&] { return listener->count() == 2; }));
  EXPECT_EQ(listener->heard, (std::vector<std::string>{"image " + u->absoluteString() + " yes fetched",
                                                        "image " + u->absoluteString() + " yes cached"}));
  EXPECT_EQ(fileOnly->calls.load(), 0);
  // Only one download happened: the second prepareImage was answered from memory.
  EXPECT_EQ(hits_.load(), 1);

  // prepareImageFile: file caching goes on for good; the file call follows.
  auto f = url("/f.png");
  // File caching starts off; the first prepareImageFile turns it on and it stays on.
  EXPECT_FALSE(cache_->isOpenFileCache());
  cache_->prepareImageFile(f);
  EXPECT_TRUE(cache_->isOpenFileCache());
  // Both the listener and the file-only delegate receive the file call, which brings the
  // listener's count to 3.
  ASSERT_TRUE(pump([&] { return listener->count() == 3 && fileOnly->calls.load() == 1; }));
  EXPECT_FALSE(cache_->imageCache()->cachedImageWithURL(f));  // not kept in memory
  // The file path can appear after the delegate call, so this waits for it separately.
  ASSERT_TRUE(pump([&] { return cache_->imageFilePathForURL(f).has_value(); }));
  cache_->prepareImageFile(f);
  ASSERT_TRUE(pump([&] { return listener->count() == 4; }));
  EXPECT_EQ(listener->heard.back(), "file " + f->absoluteString() + " yes cached");
  // The second file request is served from disk, so only /a.png and /f.png were downloaded.
  EXPECT_EQ(hits_.load(), 2);
}

TEST_F(ImagePreCacheTest, PrepareWithACallbackKeepsMemoryOnlyWhenAsked) {
  bool called = false;
  // A null URL answers synchronously with no image, no path and not cached.
  cache_->prepareImage(nullptr, false, [&](const Ref<ui::Image>& image, const std::optional<std::string>& path,
                                           bool cached) { called = !image && !path && !cached; });
  EXPECT_TRUE(called);  // at once

  struct Result {
    std::atomic<bool> done{false};
    bool image = false, cached = false;
  };
  auto prepare = [&](const Ref<net::URL>& u, bool keep) {
    // Shared, so the callback's captured copy keeps the result alive whichever side finishes
    // first.
    auto r = std::make_shared<Result>();
    cache_->prepareImage(u, keep, [r](const Ref<ui::Image>& image, const std::optional<std::string>&, bool cached) {
      r->image = image != nullptr;
      r->cached = cached;
      r->done = true;
    });
    // This expectation sits inside the lambda, so a timeout is reported but r is still returned.
    EXPECT_TRUE(pump([&] { return r->done.load(); }));
    return r;
  };
  auto u = url("/k.png");
  auto first = prepare(u, false);
  EXPECT_TRUE(first->image);
  EXPECT_FALSE(first->cached);
  // With keep false, the image is gone from memory once the callback has run.
  EXPECT_FALSE(cache_->imageCache()->cachedImageWithURL(u));  // flushed after the answer
  auto kept = prepare(u, true);
  EXPECT_TRUE(kept->image);
  EXPECT_TRUE(cache_->imageCache()->cachedImageWithURL(u));
  auto again = prepare(u, false);
  // The third request is answered from the image kept in memory by the second, and is then flushed
  // because keep is false again.
  EXPECT_TRUE(again->cached);
  EXPECT_FALSE(cache_->imageCache()->cachedImageWithURL(u));
  EXPECT_EQ(hits_.load(), 2);  // the kept one was downloaded again: file caching is off
}

TEST(WebImageSetter, RegistersLiteralHostAndPathOfImageURLsOnly) {
  dispatch::RunLoop::setMainThread();
  HYWebViewProxy::removeAllHandlers();
  auto view = HYWebView::make();
  // Feeds a request through the view's identifierForInitialRequest, where the image setter sees
  // image URLs and registers them.
  auto hand = [&](const std::string& url) {
    view->identifierForInitialRequest(net::URLRequest::requestWithURL(net::URL::URLWithString(url)));
  };
  auto taken = [](const std::string& url) {
    auto r = net::URLRequest::requestWithURL(net::URL::URLWithString(url));
    // Every probe carries web::kUserAgent as its User-Agent, and canInitWithRequest decides
    // whether the proxy protocol would answer the request.
    r->setValue(std::string_view(web::kUserAgent), "User-Agent");
    return HYWebViewURLProtocol::canInitWithRequest(r);
  };
  hand("http://img.example.com/pics/A.PNG?v=1");
  hand("http://img.example.com/a(1)+b.jpg");
  hand("http://img.example.com/script.php?img=x.png");  // no image extension
  hand("file:///tmp/local.png");                         // no host
  hand("http://img.example.com/doc.html");
  EXPECT_TRUE(taken("http://img.example.com/pics/A.PNG"));
  EXPECT_TRUE(taken("http://IMG.example.com/pics/a.png?v=2"));
  EXPECT_TRUE(taken("http://img.example.com/a(1)+b.jpg"));
  // The parentheses and plus sign in the registered path are matched as literal characters.
  EXPECT_FALSE(taken("http://img.example.com/a1b.jpg"));  // the path is text, not a pattern
  // The dots in the host are literal, so a host with any other character in place of a dot does
  // not match.
  EXPECT_FALSE(taken("http://imgxexample.com/pics/A.PNG"));
  EXPECT_FALSE(taken("http://img.example.com/script.php?img=x.png"));
  EXPECT_FALSE(taken("file:///tmp/local.png"));
  EXPECT_FALSE(taken("http://img.example.com/doc.html"));
  HYWebViewProxy::removeAllHandlers();
}

TEST(WebImageSetter, RepeatedLoadsOfAnImageDoNotLengthenTheHandlerList) {
  dispatch::RunLoop::setMainThread();
  HYWebViewProxy::removeAllHandlers();
  auto first = HYWebView::make();
  auto second = HYWebView::make();
  auto hand = [](const rt::Ref<HYWebView>& view, const std::string& url) {
    view->identifierForInitialRequest(net::URLRequest::requestWithURL(net::URL::URLWithString(url)));
  };
  for (int i = 0; i < 100; ++i) {
    // Alternates between the two views while cycling three queries on a.png, yet only two distinct
    // host-and-path pairs are ever registered.
    const auto& view = i % 2 ? first : second;  // a page reloaded, in two web views
    hand(view, "http://img.example.com/a.png?v=" + std::to_string(i % 3));
    hand(view, "http://img.example.com/b(1).jpg");
  }
  EXPECT_EQ(HYWebViewProxy::handlerListSize(), 2u);
  hand(first, "http://img.example.com/c.gif");
  // A new path adds exactly one entry to the handler list.
  EXPECT_EQ(HYWebViewProxy::handlerListSize(), 3u);
  HYWebViewProxy::removeAllHandlers();
}

TEST(WebImageSetter, AGoneSetterLeavesNoRegistrationAsideAndItsPreCacheGoes) {
  dispatch::RunLoop::setMainThread();
  HYWebViewProxy::removeAllHandlers();
  constexpr int kImages = 1000;
  auto imageURL = [](int i) { return "http://img.example.com/p/" + std::to_string(i) + ".png?v=1"; };
  // Every image is answered from its file: no server is needed.
  HYImageCache keys;
  // This cache object is used only for the directory and the file names that the setters' caches
  // read.
  std::string dir = keys.cacheDirectory();
  media::Bitmap b{2, 2, std::vector<uint8_t>(16, 200)};
  std::string png(ui::ImagePNGRepresentation(ui::Image::imageWithBitmap(b))->view());
  // Writes the same PNG under each URL's cache key, so each request can be answered from its file.
  for (int i = 0; i < kImages; ++i) std::ofstream(dir + "/" + keys.keyForURL(net::URL::URLWithString(imageURL(i)))) << png;

  auto load = [&](const rt::Ref<HYWebView>& view) {
    for (int i = 0; i < kImages; ++i)
      view->identifierForInitialRequest(net::URLRequest::requestWithURL(net::URL::URLWithString(imageURL(i))));
  };
  auto w1 = HYWebView::make();
  load(w1);
  // Baseline counts taken after w1 alone has loaded all 1000 images.
  const size_t listed = HYWebViewProxy::handlerListSize(), aside = HYWebViewProxy::keptAsideCount();
  EXPECT_EQ(listed, static_cast<size_t>(kImages));
  EXPECT_EQ(aside, 0u);

  auto w2 = HYWebView::make();
  // A weak reference, so the test can check that w2's pre-cache is destroyed along with w2.
  std::weak_ptr<HYImagePreCache> w2PreCache = w2->imageSetter()->imageCacheManager();
  load(w2);
  load(w2);  // a page loaded again
  // w2's registrations for paths already listed by w1 are kept aside instead, once per path even
  // after two loads.
  EXPECT_EQ(HYWebViewProxy::keptAsideCount(), static_cast<size_t>(kImages));  // once each, not twice
  w2.reset();
  // Dropping w2 removes its kept-aside entries and leaves w1's list unchanged.
  EXPECT_EQ(HYWebViewProxy::handlerListSize(), listed);
  EXPECT_EQ(HYWebViewProxy::keptAsideCount(), aside);
  EXPECT_TRUE(w2PreCache.expired());

  struct Recorder final : net::URLConnectionDelegate {
    int64_t status = 0;
    std::string type;
    bool done = false;
    void connectionDidReceiveResponse(net::URLConnection&, const Ref<net::URLResponse>& r) override {
      auto http = std::static_pointer_cast<net::HTTPURLResponse>(r);
      status = http->statusCode();
      type = http->valueForHTTPHeaderField("Content-Type").value_or("");
    }
    void connectionDidFinishLoading(net::URLConnection&) override { done = true; }
    void connectionDidFailWithError(net::URLConnection&, const Ref<ns::Error>&) override { done = true; }
  };
  auto answered = [&](int i) {
    auto r = net::URLRequest::requestWithURL(net::URL::URLWithString(imageURL(i)));
    r->setValue(std::string_view(web::kUserAgent), "User-Agent");
    auto recorder = std::make_shared<Recorder>();
    // The connection is held in a local variable so it stays alive while pump runs.
    auto connection = net::URLConnection::connectionWithRequest(r, recorder);
    // Counts as answered only with status 200 and an image/png content type.
    return pump([&] { return recorder->done; }) && recorder->status == 200 && recorder->type == "image/png";
  };
  for (int i : {0, 499, 999}) EXPECT_TRUE(answered(i)) << i;
  w1.reset();
  // The listed registrations outlive w1's setter and still answer after w1 is gone.
  for (int i : {0, 999}) EXPECT_TRUE(answered(i)) << i;
  EXPECT_EQ(HYWebViewProxy::handlerListSize(), listed);
  HYWebViewProxy::removeAllHandlers();
}

// A page that loads one image under ever new queries (a cache-buster): its
// setter registers the host and path once; later loads make nothing, in the
// list or aside, since the first registration answers every one of them
// (with the image of the URL it was made with). Another web view's setter
// keeps one registration aside, and the first one answers for the life of
// the process.
TEST(WebImageSetter, ACacheBustedImageLeavesOneRegistrationPerSetter) {
  dispatch::RunLoop::setMainThread();
  HYWebViewProxy::removeAllHandlers();
  // Every URL shares the same host and path; only the query changes.
  auto imageURL = [](int i) { return "http://img.example.com/busted/a.png?v=" + std::to_string(i); };
  // Only the first URL's image is in the cache; nothing can be downloaded.
  HYImageCache keys;
  media::Bitmap b{2, 2, std::vector<uint8_t>(16, 120)};
  // Only the file for v=0 exists, so every answer must come from that one image.
  std::ofstream(keys.cacheDirectory() + "/" + keys.keyForURL(net::URL::URLWithString(imageURL(0))))
      << std::string(ui::ImagePNGRepresentation(ui::Image::imageWithBitmap(b))->view());
  auto load = [&](const rt::Ref<HYWebView>& view, int from, int to) {
    for (int i = from; i < to; ++i)
      view->identifierForInitialRequest(net::URLRequest::requestWithURL(net::URL::URLWithString(imageURL(i))));
  };
  struct Recorder final : net::URLConnectionDelegate {
    int64_t status = 0;
    bool done = false;
    void connectionDidReceiveResponse(net::URLConnection&, const Ref<net::URLResponse>& r) override {
      status = std::static_pointer_cast<net::HTTPURLResponse>(r)->statusCode();
    }
    void connectionDidFinishLoading(net::URLConnection&) override { done = true; }
    void connectionDidFailWithError(net::URLConnection&, const Ref<ns::Error>&) override { done = true; }
  };
  auto answered = [&](int i) {
    auto r = net::URLRequest::requestWithURL(net::URL::URLWithString(imageURL(i)));
    r->setValue(std::string_view(web::kUserAgent), "User-Agent");
    auto recorder = std::make_shared<Recorder>();
    auto connection = net::URLConnection::connectionWithRequest(r, recorder);
    return pump([&] { return recorder->done; }) && recorder->status == 200;
  };

  auto w1 = HYWebView::make();
  load(w1, 0, 1000);
  // A thousand cache-busted loads leave a single registration in the list.
  EXPECT_EQ(HYWebViewProxy::handlerListSize(), 1u);
  EXPECT_EQ(HYWebViewProxy::keptAsideCount(), 0u);
  auto w2 = HYWebView::make();
  load(w2, 1000, 2000);
  EXPECT_EQ(HYWebViewProxy::handlerListSize(), 1u);
  EXPECT_EQ(HYWebViewProxy::keptAsideCount(), 1u);
  // v=1999 has no file of its own, yet it is answered through the registration made with v=0.
  EXPECT_TRUE(answered(1999));
  w1.reset();
  EXPECT_TRUE(answered(5000));  // the first registration still answers
  w2.reset();
  // Dropping w2 removes the one registration it kept aside.
  EXPECT_EQ(HYWebViewProxy::keptAsideCount(), 0u);
  EXPECT_TRUE(answered(0));
  HYWebViewProxy::removeAllHandlers();
}

}  // namespace

// Registers the selector names the pre-cache looks for; a delegate receives only the calls whose
// names it registers.
RT_DEFINE_CLASS(Listener, [](rt::ClassBuilder<Listener>& b) {
  b.method("fetchImage:Image:FromCached:", &Listener::fetchImage);
  b.method("fetchImageFile:Path:FromCached:", &Listener::fetchImageFile);
})
RT_DEFINE_CLASS(FileListener, [](rt::ClassBuilder<FileListener>& b) {
  b.method("fetchImageFile:Path:FromCached:", &FileListener::fetchImageFile);
})
