// A page with PNG, JPEG and GIF images and one missing image, served by a
// loopback server that counts its requests, loads in a real container web
// view: every image request goes through the URL-loading system, where the
// intercepting protocol answers it from the native image cache. The first
// web view downloads each image once; a second web view loading the same
// page is answered from the cache without an image request reaching the
// server.
#include <gtest/gtest.h>
#include "tests/support/loopback_httplib.h"

#include <map>
#include <mutex>
#include <thread>

#include "brivel/webview/HYWebView.h"
#include "platform/dispatch/dispatch.h"
#include "platform/media/jpeg_codec.h"
#include "platform/media/png_codec.h"
#include "platform/web/url_loading_loader.h"
#include "tests/platform/media/gif_fixture.h"

namespace {

using rt::Ref;

// What the page's engine received for each URL: status, type and body.
struct Answer {
  int64_t status = 0;
  std::string type;
  std::string body;
};

// The web view's loader, through the URL-loading system, recording answers.
class RecordingLoader final : public web::ResourceLoader {
 public:
  std::map<std::string, Answer> answers;
  uint64_t load(ns::Ref<net::URLRequest> request, Completion done) override {
    std::string url = request->URL()->absoluteString();
    return web::URLLoadingResourceLoader::shared()->load(
        request, [this, url, done = std::move(done)](std::shared_ptr<const web::Resource> r, ns::Ref<ns::Error> e) {
          if (r) {
            auto http = std::dynamic_pointer_cast<net::HTTPURLResponse>(r->response);
            answers[url] = Answer{r->statusCode(), http ? http->valueForHTTPHeaderField("Content-Type").value_or("") : "",
                                  r->body};
          }
          done(std::move(r), std::move(e));
        });
  }
  void cancel(uint64_t ticket) override { web::URLLoadingResourceLoader::shared()->cancel(ticket); }
};

std::string bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

media::Bitmap picture() {
  media::Bitmap b{6, 4, std::vector<uint8_t>(6 * 4 * 4)};
  for (size_t i = 0; i < b.pixels.size(); ++i) b.pixels[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(i * 11);
  return b;
}

const char* kPage = R"HTML(<!DOCTYPE html>
<html><body>
<img src="/img/a.png"><img src="/img/b.jpg"><img src="/img/c.gif"><img src="/img/missing.png">
</body></html>)HTML";

class PageImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::RunLoop::setMainThread();
    files_["/img/a.png"] = bytes(*media::encodePNG(picture()));
    files_["/img/b.jpg"] = bytes(*media::encodeJPEG(picture(), 0.8));
    files_["/img/c.gif"] = bytes(fixtures::makeGIF({.width = 5, .height = 3}));
    server_.set_keep_alive_max_count(1);
    server_.Get("/page.html", [this](const httplib::Request& req, httplib::Response& res) {
      count(req.path);
      res.set_content(kPage, "text/html");
    });
    server_.Get(R"(/img/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      count(req.path);
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        res.set_content("<html>no such image</html>", "text/html");
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    port_ = loopback::bindLoopback(server_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }
  void count(const std::string& path) {
    std::lock_guard lock(mutex_);
    hits_[path]++;
  }
  std::map<std::string, int> hits() {
    std::lock_guard lock(mutex_);
    return hits_;
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Loads the page in a new web view and waits until every resource ended.
  std::shared_ptr<RecordingLoader> loadPage() {
    auto view = HYWebView::make();
    auto loader = std::make_shared<RecordingLoader>();
    view->setResourceLoader(loader);
    view->loadRequest(net::URLRequest::requestWithURL(net::URL::URLWithString(url("/page.html"))));
    EXPECT_TRUE(dispatch::RunLoop::main().runUntil(
        [&] { return view->resourceCount() == 5 && view->resourceCompletedCount() == 5; }, 15000));
    return loader;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::map<std::string, std::string> files_;
  std::mutex mutex_;
  std::map<std::string, int> hits_;
};

TEST_F(PageImagesTest, ImagesAreDownloadedOnceAndAnsweredFromTheCacheAfterwards) {
  auto checkAnswers = [&](RecordingLoader& loader, const char* run) {
    SCOPED_TRACE(run);
    auto& a = loader.answers;
    ASSERT_EQ(a.size(), 5u);
    const auto& png = a[url("/img/a.png")];
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.type, "image/png");
    auto decodedPNG = media::decodePNG(std::vector<uint8_t>(png.body.begin(), png.body.end()));
    ASSERT_TRUE(decodedPNG);
    EXPECT_EQ(decodedPNG->pixels, picture().pixels);  // the same pixels, re-encoded

    const auto& jpg = a[url("/img/b.jpg")];
    EXPECT_EQ(jpg.status, 200);
    EXPECT_EQ(jpg.type, "image/jpg");
    EXPECT_TRUE(media::isJPEG(std::vector<uint8_t>(jpg.body.begin(), jpg.body.end())));
    EXPECT_NE(jpg.body, files_["/img/b.jpg"]);  // the encoder's bytes at quality 1.0, not the server's

    const auto& gif = a[url("/img/c.gif")];
    EXPECT_EQ(gif.status, 200);
    EXPECT_EQ(gif.type, "image/png");
    auto decodedGIF = media::decodePNG(std::vector<uint8_t>(gif.body.begin(), gif.body.end()));
    ASSERT_TRUE(decodedGIF);
    EXPECT_EQ(decodedGIF->width, 5u);

    const auto& missing = a[url("/img/missing.png")];
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.type, "text/plain");
    EXPECT_EQ(missing.body, "Not Found");
  };

  auto first = loadPage();
  checkAnswers(*first, "first web view");
  EXPECT_EQ(hits(), (std::map<std::string, int>{{"/page.html", 1},
                                                {"/img/a.png", 1},
                                                {"/img/b.jpg", 1},
                                                {"/img/c.gif", 1},
                                                {"/img/missing.png", 1}}));

  auto second = loadPage();
  checkAnswers(*second, "second web view");
  // The document loads again; the images come from the image files. The
  // missing image's file holds the 404 page, which does not decode, so it
  // is asked for again.
  EXPECT_EQ(hits(), (std::map<std::string, int>{{"/page.html", 2},
                                                {"/img/a.png", 1},
                                                {"/img/b.jpg", 1},
                                                {"/img/c.gif", 1},
                                                {"/img/missing.png", 2}}));
}

}  // namespace
