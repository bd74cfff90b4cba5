// The bound on the response-body bytes that all loads hold at once, shared
// by the URL-loading system's loader and the API's HTTP client: a load whose
// next bytes would pass it fails as a body over its own limit does, and the
// other loads go on; while readers hold bodies past the loads, it waits for
// them instead.
#include "platform/net/in_flight.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/settings.h"
#include "platform/net/curl_loader.h"
#include "platform/net/http_client.h"
#include "platform/net/url_error.h"
#include "tests/support/loopback_httplib.h"

namespace {

constexpr size_t kBound = size_t{1} << 20;
constexpr size_t kBody = 800000;  // two of them pass the bound...
constexpr size_t kFirstPart = 700000;  // ...once this much of each has come

// A loopback site whose "/held" answers a JSON text of `body` bytes with its
// length, of which it sends `firstPart` bytes at once and the rest only
// after release() (or 60 s): its loads hold their bodies for as long as a
// test needs.
class HeldBodySite {
 public:
  explicit HeldBodySite(size_t body = kBody, size_t firstPart = kFirstPart) {
    server_.set_keep_alive_max_count(1);
    server_.new_task_queue = [] { return new httplib::ThreadPool(8); };  // every answer at once
    server_.Get("/held", [this, body, firstPart](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body, "application/json", [this, body, firstPart](size_t offset, size_t length,
                                                                                  httplib::DataSink& sink) {
        if (offset >= firstPart) {
          std::unique_lock lock(mutex_);
          released_.wait_for(lock, std::chrono::seconds(60), [this] { return release_; });
        }
        constexpr size_t kChunk = size_t{1} << 20;
        size_t end = std::min(offset + std::min(length, kChunk), offset < firstPart ? firstPart : body);
        std::string chunk(end - offset, ' ');
        if (offset == 0) chunk.front() = '[';
        if (end == body) chunk.back() = ']';
        return sink.write(chunk.data(), chunk.size());
      });
    });
    port_ = loopback::bindLoopback(server_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (port_ > 0 && !server_.is_running()) std::this_thread::yield();
  }
  ~HeldBodySite() {
    release();
    server_.stop();
    thread_.join();
  }
  void release() {
    std::lock_guard lock(mutex_);
    release_ = true;
    released_.notify_all();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/held"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
};

class InFlightTest : public testing::Test {
 protected:
  void SetUp() override {
    ns::Settings::shared().setOverrideForTesting(net::kMaxBodyBytesInFlightSetting,
                                                 ns::num(static_cast<double>(kBound)));
  }
  void TearDown() override { ns::Settings::shared().clearOverridesForTesting(); }
};

// Waits (bounded) until no load or reader holds a byte: a load's
// completion gives its body's share back when it returns.
bool nothingInFlight() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (net::InFlightBody::total() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return net::InFlightBody::total() == 0;
}

// What one load ended with: its body's size, or its error code.
struct Ended {
  size_t bytes = 0;
  int64_t error = 0;
};

}  // namespace

TEST_F(InFlightTest, ASharePassingTheBoundIsRefusedAndGivenBackWhole) {
  net::InFlightBody a, b;
  ASSERT_EQ(net::InFlightBody::total(), 0u);
  EXPECT_TRUE(a.add(kBound - 10));
  EXPECT_FALSE(b.add(11));  // one byte past the bound: nothing counted
  EXPECT_TRUE(b.add(10));
  EXPECT_EQ(net::InFlightBody::total(), kBound);
  a.release();
  EXPECT_EQ(net::InFlightBody::total(), 10u);
  EXPECT_TRUE(b.add(1000));
  {
    net::InFlightBody c;
    EXPECT_TRUE(c.add(500));
    EXPECT_EQ(net::InFlightBody::total(), 1510u);
  }  // an ended share gives its bytes back
  b.release();
  EXPECT_EQ(net::InFlightBody::total(), 0u);

  ns::Settings::shared().setOverrideForTesting(net::kMaxBodyBytesInFlightSetting, ns::num(0));
  net::InFlightBody unbounded;
  EXPECT_TRUE(unbounded.add(kBound * 4));
}

TEST_F(InFlightTest, TheLoaderFailsTheLoadThatWouldPassTheBoundAndTheOtherGoesOn) {
  HeldBodySite site;
  std::mutex mutex;
  std::vector<Ended> ended;
  for (int i = 0; i < 2; ++i) {
    net::CurlLoader::shared()->load(
        net::URLRequest::requestWithURL(net::URL::URLWithString(site.url())),
        [&](rt::Ref<net::HTTPURLResponse>, std::vector<uint8_t> body, rt::Ref<ns::Error> error,
            std::shared_ptr<net::InFlightBody>) {
          std::lock_guard lock(mutex);
          ended.push_back({body.size(), error ? error->code() : 0});
        });
  }
  auto count = [&] {
    std::lock_guard lock(mutex);
    return ended.size();
  };
  // One fails while the other still waits for the rest of its body.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (count() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  site.release();
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (count() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::lock_guard lock(mutex);
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_EQ(ended[0].error, net::kURLErrorDataLengthExceedsMaximum);
  EXPECT_EQ(ended[1].error, 0);
  EXPECT_EQ(ended[1].bytes, kBody);
  EXPECT_TRUE(nothingInFlight());
}

TEST_F(InFlightTest, TheHTTPClientFailsTheRequestThatWouldPassTheBoundAndTheOtherGoesOn) {
  HeldBodySite site;
  std::vector<Ended> ended;
  for (int i = 0; i < 2; ++i) {
    net::HTTPClient::client()->GET(
        site.url(), [&](const rt::Id&) { ended.push_back({kBody, 0}); },
        [&](const rt::Ref<net::HTTPFailure>& failure) { ended.push_back({0, failure->error()->code()}); });
  }
  auto& loop = dispatch::RunLoop::main();
  loop.runUntil([&] { return !ended.empty(); }, 10000);
  site.release();
  ASSERT_TRUE(loop.runUntil([&] { return ended.size() == 2; }, 20000));
  EXPECT_EQ(ended[0].error, net::kURLErrorDataLengthExceedsMaximum);
  EXPECT_EQ(ended[1].error, 0);
  // The worker lets go of a request's body after its callback is posted.
  EXPECT_TRUE(loop.runUntil([] { return net::InFlightBody::total() == 0; }, 10000));
}

// Five answers of 60 MiB, each held one byte short of its end, under a bound
// that holds four of them whole: five cannot all be one byte short inside it,
// so one load is refused before any completes. Its bytes go back at once, so
// none of the four others is refused with it, and once the last bytes come
// they all complete.
TEST_F(InFlightTest, OfFiveHeldLoadsWhereFourFitExactlyOneIsRefused) {
  constexpr size_t kLarge = size_t{60} << 20;
  constexpr int kLoads = 5;
  ns::Settings::shared().setOverrideForTesting(net::kMaxBodyBytesInFlightSetting,
                                               ns::num(static_cast<double>(4 * kLarge + kLarge / 2)));
  HeldBodySite site(kLarge, kLarge - 1);
  std::mutex mutex;
  std::vector<Ended> ended;
  for (int i = 0; i < kLoads; ++i) {
    net::CurlLoader::shared()->load(
        net::URLRequest::requestWithURL(net::URL::URLWithString(site.url())),
        [&](rt::Ref<net::HTTPURLResponse>, std::vector<uint8_t> body, rt::Ref<ns::Error> error,
            std::shared_ptr<net::InFlightBody>) {
          std::lock_guard lock(mutex);
          ended.push_back({body.size(), error ? error->code() : 0});
        });
  }
  auto count = [&] {
    std::lock_guard lock(mutex);
    return ended.size();
  };
  auto waitFor = [&](size_t n, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (count() < n && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  waitFor(1, 60);
  site.release();
  waitFor(kLoads, 60);
  std::lock_guard lock(mutex);
  ASSERT_EQ(ended.size(), size_t{kLoads});
  EXPECT_EQ(ended[0].error, net::kURLErrorDataLengthExceedsMaximum);
  int whole = 0, refused = 0;
  for (const Ended& e : ended) {
    whole += e.error == 0 && e.bytes == kLarge;
    refused += e.error == net::kURLErrorDataLengthExceedsMaximum;
  }
  EXPECT_EQ(whole, 4);
  EXPECT_EQ(refused, 1);
  EXPECT_TRUE(nothingInFlight());
}

// A body's share goes with its data to the reader: counted while the data
// lives, given back when it goes or when a reader takes the share and lets
// it go; a reader's copies count past the bound.
TEST_F(InFlightTest, AFinishedBodyStaysCountedUntilItsReaderLetsItGo) {
  net::InFlightBody load;
  ASSERT_TRUE(load.add(1000));
  std::shared_ptr<net::InFlightBody> share = load.handOn();
  EXPECT_EQ(load.bytes(), 0u);
  EXPECT_EQ(net::InFlightBody::total(), 1000u);
  EXPECT_EQ(net::InFlightBody::heldPastLoads(), 1000u);
  rt::Ref<ns::Data> data = net::dataCountedWith(std::vector<uint8_t>(1000, 'a'), std::move(share));
  rt::Ref<ns::Data> copy = data;
  data.reset();
  EXPECT_EQ(net::InFlightBody::total(), 1000u);  // a reference still holds it
  std::shared_ptr<net::InFlightBody> taken = net::takeShareOf(copy);
  ASSERT_TRUE(taken);
  EXPECT_FALSE(net::takeShareOf(copy));
  copy.reset();
  EXPECT_EQ(net::InFlightBody::total(), 1000u);  // the reader holds it now
  taken->addHeld(kBound);                        // copies it made: past the bound
  EXPECT_EQ(net::InFlightBody::total(), kBound + 1000);
  taken.reset();
  EXPECT_EQ(net::InFlightBody::total(), 0u);
  EXPECT_EQ(net::InFlightBody::heldPastLoads(), 0u);

  // Data that lives out its share gives it back when it goes.
  net::InFlightBody other;
  ASSERT_TRUE(other.add(10));
  { auto counted = net::dataCountedWith(std::vector<uint8_t>(10), other.handOn()); }
  EXPECT_EQ(net::InFlightBody::total(), 0u);
}

// Two answers of 300 KiB under a bound of 1 MiB while a reader holds 800
// KiB past the loads: neither fits beside the reader, and instead of failing
// both loads wait; once the reader lets go they both complete whole.
TEST_F(InFlightTest, LoadsWaitWhileReadersHoldTheBoundAndGoOnWhenTheyLetGo) {
  constexpr size_t kAnswer = 300 << 10;
  HeldBodySite site(kAnswer, kAnswer / 2);
  auto reader = std::make_shared<net::InFlightBody>();
  reader->addHeld(800 << 10);
  std::mutex mutex;
  std::vector<Ended> ended;
  for (int i = 0; i < 2; ++i) {
    net::CurlLoader::shared()->load(
        net::URLRequest::requestWithURL(net::URL::URLWithString(site.url())),
        [&](rt::Ref<net::HTTPURLResponse>, std::vector<uint8_t> body, rt::Ref<ns::Error> error,
            std::shared_ptr<net::InFlightBody>) {
          std::lock_guard lock(mutex);
          ended.push_back({body.size(), error ? error->code() : 0});
        });
  }
  auto count = [&] {
    std::lock_guard lock(mutex);
    return ended.size();
  };
  site.release();
  // Without a reader one of them would fail here at once; both wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(count(), 0u);
  reader.reset();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (count() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::lock_guard lock(mutex);
  ASSERT_EQ(ended.size(), 2u);
  for (const Ended& e : ended) {
    EXPECT_EQ(e.error, 0);
    EXPECT_EQ(e.bytes, kAnswer);
  }
}
