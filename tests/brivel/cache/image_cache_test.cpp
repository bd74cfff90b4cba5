// The image cache against a loopback server that counts its requests: one
// transfer per image however many wait, memory and file levels, keys and
// file names, failed and non-image answers, pruning by age on a fake clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include "tests/support/loopback_httplib.h"
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "brivel/cache/HYImageCache.h"
#include "brivel/cache/UIImageView+HYImageCache.h"
#include "brivel/coding/HYStringExtension.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/file_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/loopback_port.h"

namespace {

using rt::Ref;

// A 2 by 2 bitmap with 16 bytes, four per pixel, all 128, encoded as PNG; the server sends it and
// tests compare written files against it.
std::string pngBytes() {
  media::Bitmap b{2, 2, std::vector<uint8_t>(16, 128)};
  auto data = ui::ImagePNGRepresentation(ui::Image::imageWithBitmap(b));
  return std::string(data->view());
}

// Callbacks arrive through the main run loop, so tests spin it until the condition holds or 30
// seconds pass, returning whether it held.
bool pump(const std::function<bool()>& done, uint64_t ms = 30000) { return dispatch::RunLoop::main().runUntil(done, ms); }

class ImageCacheTest : public TempHomeLogTest {
 protected:
  // Each connection serves one request; the handler counts a request before waiting at the gate,
  // so a test can see a transfer has started while its answer is held back.
  void SetUp() override {
    TempHomeTest::SetUp();
    dispatch::RunLoop::setMainThread();
    server_.set_keep_alive_max_count(1);
    server_.Get(R"(/img/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      hits_++;
      {
        std::unique_lock lock(gateMutex_);
        gateOpen_.wait(lock, [this] { return !gateClosed_; });
      }
      // Any path containing "missing" gets a 404 with an HTML body instead of an image.
      if (req.path.find("missing") != std::string::npos) {
        res.status = 404;
        res.set_content("<html>Not Found</html>", "text/html");
        return;
      }
      res.set_content(pngBytes(), "image/png");
    });
    port_ = loopback::bindLoopback(server_);
    // The server listens on its own thread so the main thread stays free to pump the run loop.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Stopping a server that has not begun to listen would leave it listening.
    while (!server_.is_running()) std::this_thread::yield();
    cache_ = std::make_shared<HYImageCache>();
  }
  // The gate opens first so a handler still waiting on it returns and stop and join cannot hang;
  // the fake clock is reset for later tests.
  void TearDown() override {
    openGate();
    server_.stop();
    thread_.join();
    ns::Date::setClockForTesting(nullptr);
    TempHomeTest::TearDown();
  }
  Ref<net::URL> url(const std::string& path) const {
    return net::URL::URLWithString("http://127.0.0.1:" + std::to_string(port_) + path);
  }
  std::string imageDir() const { return home + "/Library/Private Documents/Image Cache"; }
  void closeGate() {
    std::lock_guard lock(gateMutex_);
    gateClosed_ = true;
  }
  // Notifies after releasing the lock so woken handlers can take it at once.
  void openGate() {
    {
      std::lock_guard lock(gateMutex_);
      gateClosed_ = false;
    }
    gateOpen_.notify_all();
  }
  // Fetches and waits for the callback.
  Ref<ui::Image> fetch(const Ref<net::URL>& u, bool inFile = true) {
    // Atomic because the callback may set done from another thread while pump polls it.
    std::atomic<bool> done{false};
    Ref<ui::Image> got;
    cache_->imageFromURL(u, inFile, [&](const Ref<ui::Image>& image) {
      got = image;
      done = true;
    });
    EXPECT_TRUE(pump([&] { return done.load(); }));
    return got;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Incremented on server threads, read on the test thread.
  std::atomic<int> hits_{0};
  std::mutex gateMutex_;
  std::condition_variable gateOpen_;
  // Guarded by gateMutex_; while true, every request waits in the handler.
  bool gateClosed_ = false;
  Ref<HYImageCache> cache_;
};

// The second request comes from another thread while the first transfer is held at the gate, so
// both must join the one download.
TEST_F(ImageCacheTest, TwoFetchesDuringOneDownloadMakeOneTransferAndBothCallbacksRunInOrder) {
  closeGate();
  auto u = url("/img/a.png");
  std::mutex m;
  std::vector<std::pair<int, Ref<ui::Image>>> calls;
  auto record = [&](int who) {
    return [&, who](const Ref<ui::Image>& image) {
      std::lock_guard lock(m);
      calls.emplace_back(who, image);
    };
  };
  cache_->imageFromURL(u, record(1));
  std::thread([&] { cache_->imageFromURL(u, record(2)); }).join();
  // One hit while the gate is closed shows the download is in flight before any answer is
  // possible.
  ASSERT_TRUE(pump([&] { return hits_.load() == 1; }));
  openGate();
  ASSERT_TRUE(pump([&] {
    std::lock_guard lock(m);
    return calls.size() == 2;
  }));
  EXPECT_EQ(hits_.load(), 1);
  EXPECT_EQ(calls[0].first, 1);
  EXPECT_EQ(calls[1].first, 2);
  ASSERT_TRUE(calls[0].second);
  EXPECT_EQ(calls[0].second, calls[1].second);  // the same image
  // The file name is the hash of the absolute URL, a dash, then the URL's last path component.
  std::string file = imageDir() + "/" + HYExtension::hashString(u->absoluteString()) + "-a.png";
  ASSERT_TRUE(pump([&] { return exists(file); }));
  EXPECT_EQ(readText(file), pngBytes());
  EXPECT_EQ(cache_->imageFilePathWithURL(u), file);

  // In memory now: answered before the call returns, on this thread.
  bool answered = false;
  cache_->imageFromURL(u, [&](const Ref<ui::Image>& image) { answered = image != nullptr; });
  EXPECT_TRUE(answered);
  // From the file after memory is flushed, still without a transfer.
  cache_->flushMemory();
  EXPECT_FALSE(cache_->cachedImageWithURL(u));
  EXPECT_TRUE(fetch(u));
  EXPECT_EQ(hits_.load(), 1);
}

// The hook runs after the download stores the image and before waiters are answered, so the image
// must reach every waiter from the download itself.
TEST_F(ImageCacheTest, AFlushBetweenStoringAndAnsweringTakesTheImageFromNoWaiter) {
  // A second load of the same image finds it in memory, answers and flushes
  // it (as the pre-cache does with keep = false) just after the download
  // stored it, before the first waiters are answered.
  closeGate();
  auto u = url("/img/race.png");
  cache_->setAfterStoreHookForTesting([&] {
    EXPECT_TRUE(cache_->cachedImageWithURL(u));
    cache_->flushMemoryWithURL(u);
  });
  std::mutex m;
  std::vector<Ref<ui::Image>> answers;
  for (int i = 0; i < 3; ++i) {
    cache_->imageFromURL(u, [&](const Ref<ui::Image>& image) {
      std::lock_guard lock(m);
      answers.push_back(image);
    });
  }
  openGate();
  ASSERT_TRUE(pump([&] {
    std::lock_guard lock(m);
    return answers.size() == 3;
  }));
  for (const auto& image : answers) EXPECT_TRUE(image);
  EXPECT_EQ(hits_.load(), 1);
}

TEST_F(ImageCacheTest, TemporariesLeftByAnEarlierProcessAreSweptAtFirstUseAndImageFilesAreNot) {
  std::string dir = imageDir();
  // Stamps only the modification time a day back; the access time is left alone with UTIME_OMIT.
  auto old = [&](const std::string& path) {
    writeText(path, "cut off");
    timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  old(dir + "/.brivel-tmp.Q1w2E3");
  old(dir + "/123-a.png");
  old(dir + "/nested/.brivel-tmp.Q1w2E3");
  // Asking for the directory is its first use, which sweeps top-level temporaries but leaves image
  // files and nested directories untouched.
  EXPECT_EQ(cache_->cacheDirectory(), dir);
  EXPECT_FALSE(exists(dir + "/.brivel-tmp.Q1w2E3"));
  EXPECT_TRUE(exists(dir + "/123-a.png"));
  EXPECT_TRUE(exists(dir + "/nested/.brivel-tmp.Q1w2E3"));
  // A download's file write leaves no temporary behind.
  auto u = url("/img/t.png");
  EXPECT_TRUE(fetch(u));
  ASSERT_TRUE(pump([&] { return cache_->imageFilePathWithURL(u).has_value(); }));
  // Gives the queued file write time to finish renaming its temporary.
  dispatch::RunLoop::main().runFor(20);
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_FALSE(ns::isAtomicWriteTemporaryName(entry.path().filename().string())) << entry.path();
}

// With file caching off the image stays in memory only, so after a memory flush the next fetch
// must download again, making two hits.
TEST_F(ImageCacheTest, WithFileCachingOffNothingIsWritten) {
  auto u = url("/img/off.png");
  EXPECT_TRUE(fetch(u, false));
  EXPECT_TRUE(cache_->cachedImageWithURL(u));
  dispatch::RunLoop::main().runFor(50);  // a queued write would have run
  EXPECT_FALSE(cache_->imageFilePathWithURL(u));
  cache_->flushMemoryWithURL(u);
  EXPECT_TRUE(fetch(u, true));  // misses the file, downloads again
  EXPECT_EQ(hits_.load(), 2);
}

// A 404 body is still written under the URL's key, logged, and answered nil; since that file
// cannot decode, the next fetch downloads again.
TEST_F(ImageCacheTest, ANotFoundPageIsWrittenLoggedAndAnsweredNil) {
  auto u = url("/img/missing.png");
  EXPECT_FALSE(fetch(u));
  std::string file = imageDir() + "/" + cache_->keyForURL(u);
  ASSERT_TRUE(pump([&] { return exists(file); }));
  EXPECT_EQ(readText(file), "<html>Not Found</html>");
  EXPECT_TRUE(logged("HYImageCache requestFinished ERROR! NO IMAGE \n url=" + u->absoluteString()));
  EXPECT_FALSE(fetch(u));  // the file does not decode: downloaded again
  EXPECT_EQ(hits_.load(), 2);
}

TEST_F(ImageCacheTest, AFailedTransferStoresNothingAndTheNextFetchTriesAgain) {
  // Nothing listens on this port, so the transfer fails outright and never yields a body to store
  // or log.
  auto u = net::URL::URLWithString("http://127.0.0.1:" + std::to_string(support::unusedLoopbackPort()) + "/a.png");
  EXPECT_FALSE(fetch(u));
  EXPECT_FALSE(fetch(u));
  dispatch::RunLoop::main().runFor(30);
  EXPECT_FALSE(cache_->imageFilePathWithURL(u));
  EXPECT_FALSE(logged("NO IMAGE"));
}

// Default keys add the URL hash, so queries keep entries apart; in last-component mode the name
// alone is the key and is made into a safe file name.
TEST_F(ImageCacheTest, KeysAreStableAndSafeFileNames) {
  auto key = [&](const std::string& text) { return cache_->keyForURL(net::URL::URLWithString(text)); };
  EXPECT_EQ(key("http://h/p/a.png?x=1"), HYExtension::hashString("http://h/p/a.png?x=1") + "-a.png");
  EXPECT_NE(key("http://h/p/a.png?x=1"), key("http://h/p/a.png?x=2"));
  cache_->setIsUseLastPathComponentForKey(true);
  EXPECT_EQ(key("http://h/one/a.png"), "a.png");
  EXPECT_EQ(key("http://h/two/a.png"), "a.png");  // one entry and one file for both
  // Decoded ".." and "." become "_", as does a NUL byte, so no key can name a directory or end
  // early.
  EXPECT_EQ(key("http://h/x/%2E%2E"), "_");
  EXPECT_EQ(key("http://h/x/%2E"), "_");
  EXPECT_EQ(key("http://h/a%00b.png"), "a_b.png");
  // A long name is cut to kMaxNameBytes, losing the ".png" extension.
  EXPECT_EQ(key("http://h/" + std::string(300, 'n') + ".png"), std::string(HYImageCache::kMaxNameBytes, 'n'));
  // The percent-encoding is a two-byte UTF-8 character; when the cut would split it, the whole
  // character goes and the 199 n's remain.
  EXPECT_EQ(key("http://h/" + std::string(199, 'n') + "%C3%A9"), std::string(199, 'n'));  // never half a character
}

TEST_F(ImageCacheTest, PruningRemovesFilesOfSevenDaysOrMoreAndNothingElse) {
  // Clock values count from the reference date; stamp adds kUnixToReference to turn them into Unix
  // times for utimensat.
  const double now = 800000000;  // seconds after the reference date
  ns::Date::setClockForTesting([now] { return now; });
  auto stamp = [&](const std::string& path, double secondsAgo) {
    writeText(path, "x");
    double unix = now + ns::Date::kUnixToReference - secondsAgo;
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(unix);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  std::string dir = cache_->cacheDirectory();
  // Just under seven days stays, exactly seven is removed, a future stamp stays, and age alone
  // does not remove a temporary.
  stamp(dir + "/young", 6 * 86400 + 23 * 3600);
  stamp(dir + "/seven", 7 * 86400);
  stamp(dir + "/future", -86400);
  stamp(dir + "/nested/old", 30 * 86400);
  stamp(dir + "/.brivel-tmp.Ab12Cd", 30 * 86400);  // an image file being written
  cache_->cleanCacheWithBeforeDays(7);
  // Pruning runs in the background, so the test waits for the removals.
  ASSERT_TRUE(pump([&] { return !exists(dir + "/seven") && !exists(dir + "/nested/old"); }));
  EXPECT_TRUE(exists(dir + "/.brivel-tmp.Ab12Cd"));
  EXPECT_TRUE(exists(dir + "/young"));
  EXPECT_TRUE(exists(dir + "/future"));
  EXPECT_TRUE(std::filesystem::is_directory(dir + "/nested"));  // directories stay
}

// Deleting the pool removes the set directory and everything in memory, and the cache returns to
// the default directory.
TEST_F(ImageCacheTest, DeleteCachePoolRemovesTheSetDirectoryAndFallsBackToTheDefault) {
  std::string custom = home + "/custom images";
  cache_->setCacheDirectory(custom);
  auto u = url("/img/c.png");
  EXPECT_TRUE(fetch(u));
  ASSERT_TRUE(pump([&] { return cache_->imageFilePathWithURL(u).has_value(); }));
  EXPECT_TRUE(cache_->imageFilePathWithURL(u)->starts_with(custom + "/"));
  cache_->deleteCachePool();
  EXPECT_FALSE(exists(custom));
  EXPECT_FALSE(cache_->cachedImageWithURL(u));
  EXPECT_EQ(cache_->cacheDirectory(), imageDir());
}

TEST_F(ImageCacheTest, AnImageViewGetsItsImageOnTheMainThread) {
  auto view = std::make_shared<ui::ImageView>();
  HYImageCacheImageView::loadImageFromURL(view, url("/img/view.png"));
  ASSERT_TRUE(pump([&] { return view->image() != nullptr; }));
  EXPECT_EQ(view->image()->size(), (rt::Size{2, 2}));

  auto kept = view->image();
  // A nil result from the 404 must leave the earlier image in place; the test waits for the second
  // hit, then gives the callback time to run.
  HYImageCacheImageView::loadImageFromURL(view, url("/img/missing.png"));  // nil leaves the view alone
  ASSERT_TRUE(pump([&] { return hits_.load() == 2; }));
  dispatch::RunLoop::main().runFor(50);
  EXPECT_EQ(view->image(), kept);
}

// A null URL is answered nil within the call itself, with no run-loop pumping.
TEST_F(ImageCacheTest, ANullURLIsAnsweredNilAtOnce) {
  bool called = false;
  cache_->imageFromURL(nullptr, [&](const Ref<ui::Image>& image) { called = image == nullptr; });
  EXPECT_TRUE(called);
}

}  // namespace
