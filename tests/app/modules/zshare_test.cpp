// The share module through the bridge with a fake sharing kit: the target
// table with its install checks and titles, the answers to the kit's state
// changes on the main queue, shares with missing parts, and the thumbnail
// downloaded from the loopback stand-in (or a host that never stops sending).
#include "app/modules/ZShare.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/foundation/trace.h"
#include "tests/support/fake_kits.h"
#include "platform/net/curl_loader.h"
#include "tests/support/loopback_httplib.h"
#include "tests/app/modules/page_calls.h"
#include "tests/support/standin.h"

namespace {

using apptest::Callback;

// Encodes a width by height bitmap with four bytes per pixel, all 0x80, as PNG; 120 by 80 gives
// 38,400 pixel bytes before encoding. When the encoder returns no data the result is an empty
// string, which the module then meets as bytes that are no image.
std::string pngBytes(uint32_t width, uint32_t height) {
  media::Bitmap bitmap;
  bitmap.width = width;
  bitmap.height = height;
  // size_t{width} widens before the multiply, so width * height * 4 is done in size_t rather than
  // uint32_t.
  bitmap.pixels.assign(size_t{width} * height * 4, 0x80);
  auto data = ui::ImagePNGRepresentation(ui::Image::imageWithBitmap(std::move(bitmap)));
  return data ? std::string(data->view()) : std::string();
}

// Each test gets a temporary home, the fake kits and a page that calls through the bridge, with
// ZShare registered under its bridge name; the members are built in that order.
class ZShareTest : public testing::Test {
 protected:
  void SetUp() override {
    // The tests read counters, install flags and recorded shares through `fakes`; TearDown puts
    // the shared kits back to their simulated form.
    fakes = kits::FakeKits::install();
    HYJSBridge::registClass(&ZShare::classObject(), std::string("ZShare"));
  }
  void TearDown() override {
    // The main run loop then runs for 10 more so answers still queued on the main queue run while
    // the fixture's members still exist.
    kits::Kits::shared().useSimulated();
    dispatch::RunLoop::main().runFor(10);
  }

  // The page calls "ZShare"."send" and the share reaches the kit (or, when
  // `expectShare` is false, the main queue has run what the call queued
  // there and no share has started).
  void send(const std::string& args, bool expectShare = true) {
    // Only shares added by this call count toward the check.
    size_t before = fakes.share->shares.size();
    page.call("ZShare", "send", args);
    if (expectShare) {
      ASSERT_TRUE(apptest::pump([&] { return fakes.share->shares.size() > before; })) << args;
    } else {
      // With no share expected, the check waits until the main queue has had its turn, so a share
      // queued there by the call would still be seen.
      drainMainQueue();
      EXPECT_EQ(fakes.share->shares.size(), before) << args;
    }
  }
  void drainMainQueue() {
    // The flag is set by a block queued behind whatever was already on the main queue, so pumping
    // until it is set lets that earlier work run first.
    bool drained = false;
    dispatch::Queue::main()->async([&] { drained = true; });
    EXPECT_TRUE(apptest::pump([&] { return drained; }));
  }
  const kits::FakeShareKit::Share& lastShare() { return fakes.share->shares.back(); }
  // Reports states of share i; answers what the page heard once the main
  // queue has run everything those reports queued there.
  std::vector<Callback> report(size_t i, std::vector<uint64_t> states) {
    // Callbacks heard before the reports are left out of the result.
    size_t before = page.heard().size();
    for (uint64_t s : states) EXPECT_TRUE(fakes.share->report(i, s));
    // An empty sync block returns only after the reports queued on the kit's queue before it have
    // run; the main queue is drained next so the answers they posted reach the page.
    fakes.share->queue()->sync([] {});
    drainMainQueue();
    auto all = page.heard();
    return std::vector<Callback>(all.begin() + static_cast<long>(before), all.end());
  }

  apptest::TempHome home;
  kits::FakeKits fakes;
  apptest::PageCalls page;
};

TEST_F(ZShareTest, TheIdentityPicksTheTargetItsInstallCheckAndItsTitle) {
  struct Case {
    const char* identity;  // nullptr: none given
    int64_t platform;
    const char* title;
    int wechatChecks, qqChecks;
  };
  // "WE_CHAT" goes to the timeline target and takes its title from "desc", while "WE_CHAT_MOMENTS"
  // goes to the session target. Identities match case by case, so "we_chat" and a missing identity
  // both fall through to kSharePlatformSinaWeibo with no install check.
  const Case cases[] = {
      {"WE_CHAT", kits::kSharePlatformWechatTimeline, "the desc", 1, 0},          // Moments, titled by "desc"
      {"WE_CHAT_MOMENTS", kits::kSharePlatformWechatSession, "the title", 1, 0},  // a chat
      {"QQ", kits::kSharePlatformQQFriend, "the title", 0, 1},
      {"SINA", kits::kSharePlatformSinaWeibo, "the title", 0, 0},
      {"we_chat", kits::kSharePlatformSinaWeibo, "the title", 0, 0},
      {nullptr, kits::kSharePlatformSinaWeibo, "the title", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identity ? c.identity : "(none)");
    // Both counters go back to 0 for each case so each case's install checks are counted alone.
    fakes.wechat->installedChecks = fakes.qq->installedChecks = 0;
    // Adds `"identity":"<value>",` only when one is given, so the nullptr case sends an info
    // object without that key.
    std::string identity = c.identity ? std::string(R"("identity":")") + c.identity + R"(",)" : "";
    send(R"({"info":{)" + identity +
         R"("desc":"the desc","title":"the title","link":"https://m.zolvan.com/s/1"},"callbackId":1})");
    EXPECT_EQ(lastShare().platform, c.platform);
    EXPECT_EQ(lastShare().parameters->title(), c.title);
    EXPECT_EQ(lastShare().parameters->text(), "the desc");
    EXPECT_EQ(lastShare().parameters->url()->absoluteString(), "https://m.zolvan.com/s/1");
    EXPECT_EQ(lastShare().parameters->contentType(), kits::kShareContentTypeAuto);
    EXPECT_EQ(fakes.wechat->installedChecks, c.wechatChecks);
    EXPECT_EQ(fakes.qq->installedChecks, c.qqChecks);
  }
}

TEST_F(ZShareTest, AMissingAppEndsTheCallSilently) {
  // Neither app is installed, so every identity that needs an install check fails it.
  fakes.wechat->installed = false;
  fakes.qq->installed = false;
  for (const char* identity : {"WE_CHAT", "WE_CHAT_MOMENTS", "QQ"}) {
    SCOPED_TRACE(identity);
    send(std::string(R"({"info":{"identity":")") + identity + R"(","desc":"d"},"callbackId":2})", false);
  }
  EXPECT_TRUE(page.heard().empty());
  // The same call with "SINA" still reaches the kit, since that target has no install check.
  send(R"({"info":{"identity":"SINA","desc":"d"},"callbackId":2})");  // Weibo needs no app
}

TEST_F(ZShareTest, EveryStateIsAnsweredOnTheMainQueueInOrderWithItsText) {
  ns::Trace::Capture trace;
  // A text callback id is passed back unchanged as the callback's id.
  send(R"({"info":{"identity":"SINA","desc":"d"},"callbackId":"shareCb"})");
  // The kit reports on its own queue; nothing reaches the page until the
  // main queue runs the answers.
  for (uint64_t s : {kits::kShareStateBegin, kits::kShareStateSuccess}) fakes.share->report(0, s);
  // Even after the kit's queue has run both reports, the page has heard nothing, because their
  // answers wait on the main queue.
  fakes.share->queue()->sync([] {});
  EXPECT_TRUE(page.heard().empty());
  // Fail, Cancel and the unknown state 7 are added; draining the main queue delivers all five
  // answers, the two earlier ones first.
  auto heard = report(0, {kits::kShareStateFail, kits::kShareStateCancel, 7});
  ASSERT_EQ(heard.size(), 5u);
  // Only Success gives code 1; Begin and the unknown state 7 both give code 0 with an empty msg,
  // and "sharedId" is empty in every answer.
  const char* expected[] = {
      R"({"code":0,"msg":"","sharedId":""})",         R"({"code":1,"msg":"分享完成","sharedId":""})",
      R"({"code":0,"msg":"分享失败","sharedId":""})", R"({"code":0,"msg":"取消分享","sharedId":""})",
      R"({"code":0,"msg":"","sharedId":""})",
  };
  // The raw JSON is compared, so key order and compact formatting are checked as well as the
  // values.
  for (size_t i = 0; i < heard.size(); ++i) {
    EXPECT_EQ(heard[i].id, "shareCb");
    EXPECT_EQ(heard[i].json, expected[i]) << i;
  }
  // The trace names the module that answered.
  std::vector<std::string> answers;
  // Each matching trace line is "share answer code" with the code, then the msg only when it is
  // not empty.
  for (const auto& line : trace.lines())
    if (line.find("answer code") != std::string::npos) answers.push_back(line);
  EXPECT_EQ(answers, (std::vector<std::string>{"share answer code 0", "share answer code 1 分享完成",
                                               "share answer code 0 分享失败", "share answer code 0 取消分享",
                                               "share answer code 0"}));
}

TEST_F(ZShareTest, WithoutACallbackIdTheShareGoesOutAndNothingIsAnswered) {
  send(R"({"info":{"identity":"QQ","desc":"d","title":"t"}})");
  EXPECT_TRUE(report(0, {kits::kShareStateBegin, kits::kShareStateSuccess}).empty());
}

TEST_F(ZShareTest, MissingPartsAreLeftOutOfTheShare) {
  struct Case {
    const char* name;
    std::string args;
    bool text, title, link;
  };
  // In the "WE_CHAT" case the title comes from the missing "desc", so text and title are both
  // absent while the link stays. Values that are not strings are dropped, and a link that does not
  // parse leaves url null while keeping text and title.
  const Case cases[] = {
      {"no info", R"({"callbackId":1})", false, false, false},
      {"info that is no object", R"({"info":"share","callbackId":1})", false, false, false},
      {"no desc for Moments", R"({"info":{"identity":"WE_CHAT","title":"t","link":"https://z.cn"},"callbackId":1})",
       false, false, true},
      {"values that are no texts", R"({"info":{"desc":5,"title":null,"link":["x"]},"callbackId":1})", false, false,
       false},
      {"a link that is no URL", R"({"info":{"desc":"d","title":"t","link":"not a url"},"callbackId":1})", true, true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    send(c.args);
    const auto& p = lastShare().parameters;
    EXPECT_EQ(p->text().has_value(), c.text);
    EXPECT_EQ(p->title().has_value(), c.title);
    EXPECT_EQ(p->url() != nullptr, c.link);
    // No case has "thumbImage", so no share carries an image.
    EXPECT_EQ(p->images()->count(), 0u);
  }
  // A share built from missing parts still answers Success with code 1.
  auto heard = report(fakes.share->shares.size() - 1, {kits::kShareStateSuccess});
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(apptest::intOf(heard[0].dict(), "code"), 1);
}

TEST_F(ZShareTest, TheWebViewAndTheArgumentsAreReleasedOnTheMainThread) {
  rt::Ref<HYWebView> view = apptest::fakeWebView();
  rt::Ref<HYArgList> args = apptest::argList(R"({"info":{"identity":"SINA","desc":"d"},"callbackId":1})");
  std::weak_ptr<HYWebView> viewAlive = view;
  std::weak_ptr<HYArgList> argsAlive = args;
  // ZShare::send is called directly rather than through the page, so besides the module only the
  // test holds these two references.
  ZShare::send(view, args);
  // Dropping the test's own references leaves the weak pointers to show how long the module keeps
  // the view and the arguments.
  view.reset();
  args.reset();
  ASSERT_TRUE(apptest::pump([&] { return !fakes.share->shares.empty(); }));
  // The kit answers on its own thread and lets go of its callback there
  // once the answer has reached the page.
  kits::ShareKit::ShareStateChanged callback = std::move(fakes.share->shares.back().onStateChanged);
  fakes.share->shares.clear();
  // Success is reported from a thread other than the main one.
  std::thread kitThread([&callback] { callback(kits::kShareStateSuccess, nullptr, nullptr, nullptr); });
  kitThread.join();
  // This waits until the answer has been evaluated in the view, shown by its callback list being
  // non-empty.
  ASSERT_TRUE(apptest::pump([&] { return viewAlive.lock() && !apptest::callbacks(viewAlive.lock()).empty(); }));
  // The callback is destroyed on another thread; `mutable` lets the lambda assign nullptr to its
  // captured copy.
  std::thread([callback = std::move(callback)]() mutable { callback = nullptr; }).join();
  // Right after that, both objects are still alive, so the callback's destruction off the main
  // thread did not release them.
  EXPECT_FALSE(viewAlive.expired());
  EXPECT_FALSE(argsAlive.expired());
  // Both expire only once the main queue is pumped, so the last references are let go on the main
  // thread.
  EXPECT_TRUE(apptest::pump([&] { return viewAlive.expired() && argsAlive.expired(); }));
}

// ---------------------------------------------------------------------------
// The thumbnail

class ZShareThumbnailTest : public ZShareTest {
 protected:
  void SetUp() override {
    ZShareTest::SetUp();
    // The fixture's web host serves a 120 by 80 PNG at /thumb.png for every thumbnail test.
    standIn.setWebAnswer("/thumb.png", image(pngBytes(120, 80)));
  }
  // The answer has content type image/png with the given bytes as its body; its other fields keep
  // their defaults.
  static support::Answer image(std::string bytes) {
    support::Answer a;
    a.contentType = "image/png";
    a.body = std::move(bytes);
    return a;
  }
  std::string web(const std::string& path) const { return "http://" + standIn.webAppHost() + path; }
  std::string sendWithThumbnail(const std::string& url) {
    // "SINA" avoids install checks; the result is the single image's description, or "no image"
    // when the share carries none.
    send(R"({"info":{"identity":"SINA","desc":"d","thumbImage":")" + url + R"("},"callbackId":1})");
    return lastShare().parameters->images()->count() == 1
               ? rt::cast<ui::Image>(lastShare().parameters->images()->firstObject())->description()
               : "no image";
  }
  support::StandIn standIn;
};

TEST_F(ZShareThumbnailTest, TheImageAtTheLinkGoesWithTheShare) {
  // The description is kept only as the failure message if the cast below fails.
  auto heard = sendWithThumbnail(web("/thumb.png?v=2"));
  auto thumbnail = rt::cast<ui::Image>(lastShare().parameters->images()->firstObject());
  ASSERT_TRUE(thumbnail) << heard;
  EXPECT_EQ(thumbnail->size().width, 120);
  EXPECT_EQ(thumbnail->size().height, 80);
  // Requests are looked up by path alone, while the target keeps "?v=2", so the link is requested
  // with its query unchanged.
  auto received = standIn.requestsTo("/thumb.png");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].target, "/thumb.png?v=2");
}

TEST_F(ZShareThumbnailTest, AThumbnailThatCannotBeHadLeavesTheShareWithoutAnImage) {
  standIn.setWebAnswer("/page.html", support::Answer::wrongContentType());
  // The body is exactly one byte over kMaxThumbnailBytes.
  standIn.setWebAnswer("/huge.png", image(std::string(ZShare::kMaxThumbnailBytes + 1, 'x')));
  standIn.setWebAnswer("/gone.png", support::Answer::json(404, "{}"));
  struct Case {
    const char* name;
    std::string url;
  };
  // Each case fails at a different point: the scheme, the URL parse, the content type, the size
  // cap, the HTTP status, or the connection (port 1 on loopback).
  const Case cases[] = {
      {"a file on this device", "file:///etc/passwd"},
      {"another scheme", "ftp://" + standIn.webAppHost() + "/thumb.png"},
      {"no URL", "::"},
      {"bytes that are no image", web("/page.html")},
      {"more bytes than the cap", web("/huge.png")},
      {"an HTTP error", web("/gone.png")},
      {"nothing listening", "http://127.0.0.1:1/thumb.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sendWithThumbnail(c.url), "no image");
  }
  // No case reached /thumb.png, so the ftp URL with that same path was never fetched over HTTP.
  EXPECT_TRUE(standIn.requestsTo("/thumb.png").empty());
}

TEST_F(ZShareThumbnailTest, AnOversizedThumbnailIsStoppedWhileItArrives) {
  // A host that sends image bytes without end (in chunks, no length) and
  // counts what it got out; it gives up by itself at twice the loader's cap.
  httplib::Server host;
  // Each connection serves a single request.
  host.set_keep_alive_max_count(1);
  std::atomic<size_t> sent{0};
  host.Get("/endless.png", [&sent](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("image/png", [&sent](size_t, httplib::DataSink& sink) {
      // One 64 KiB chunk (64 << 10 = 65,536 bytes), built once and reused for every write.
      static const std::string chunk(size_t{64} << 10, 'x');
      // The provider stops once more than twice net::CurlLoader::kMaxBodyBytes have gone out, or
      // when a write fails because the client has left.
      if (sent.load() > 2 * net::CurlLoader::kMaxBodyBytes || !sink.write(chunk.data(), chunk.size())) return false;
      sent += chunk.size();
      return true;
    });
  });
  // The host is bound on loopback first; a port above 0 means the bind succeeded.
  int port = loopback::bindLoopback(host);
  ASSERT_GT(port, 0);
  // The test spins until the host runs so the download cannot start before the server listens.
  std::thread serving([&host] { host.listen_after_bind(); });
  while (!host.is_running()) std::this_thread::yield();

  EXPECT_EQ(sendWithThumbnail("http://127.0.0.1:" + std::to_string(port) + "/endless.png"), "no image");
  // What left before the transfer stopped: the cap and what the sockets'
  // buffers held, far from the loader's own cap.
  EXPECT_LT(sent.load(), net::CurlLoader::kMaxBodyBytes / 4);
  // The host is stopped and its thread joined before `host` and `sent` go out of scope.
  host.stop();
  serving.join();
}

TEST_F(ZShareThumbnailTest, SharesReachTheKitInCallOrder) {
  // Only the first call waits on a slow thumbnail; the second has none.
  standIn.setWebAnswer("/slow.png", support::Answer::slow(2000, image(pngBytes(4, 4))));
  page.call("ZShare", "send",
            R"({"info":{"desc":"first","thumbImage":")" + web("/slow.png") + R"("},"callbackId":"one"})");
  page.call("ZShare", "send", R"({"info":{"desc":"second"},"callbackId":"two"})");
  // The kit records "first" with its image at index 0, so the second share waited behind the
  // first's download.
  ASSERT_TRUE(apptest::pump([&] { return fakes.share->shares.size() == 2; }));
  EXPECT_EQ(fakes.share->shares[0].parameters->text(), "first");
  EXPECT_EQ(fakes.share->shares[0].parameters->images()->count(), 1u);
  EXPECT_EQ(fakes.share->shares[1].parameters->text(), "second");
  // Each share answers its own call.
  auto heard = report(1, {kits::kShareStateSuccess});
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].id, "two");
  heard = report(0, {kits::kShareStateCancel});
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].id, "one");
}

TEST_F(ZShareThumbnailTest, TheDownloadDoesNotHoldTheMainThread) {
  standIn.setWebAnswer("/slow.png", support::Answer::slow(2000, image(pngBytes(4, 4))));
  page.call("ZShare", "send", R"({"info":{"desc":"d","thumbImage":")" + web("/slow.png") + R"("},"callbackId":1})");
  // The call has returned and the main thread runs other work while the
  // thumbnail is on its way.
  bool ran = false;
  dispatch::Queue::main()->async([&] { ran = true; });
  ASSERT_TRUE(apptest::pump([&] { return ran; }));
  EXPECT_TRUE(fakes.share->shares.empty());
  ASSERT_TRUE(apptest::pump([&] { return !fakes.share->shares.empty(); }));
  // Once the download completes, the share goes out with the image.
  EXPECT_EQ(lastShare().parameters->images()->count(), 1u);
}

}  // namespace
