// The default loader against two loopback servers (two origins): the
// request's credentials on redirects within and across origins, and the
// request's limit on the response body.
#include "platform/net/curl_loader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/net/cookies.h"
#include "platform/net/escape.h"
#include "platform/net/url_error.h"
#include "tests/support/loopback_httplib.h"

namespace {

using net::URLRequest;
using rt::Ref;

// A loopback site: "/hop?to=URL" redirects there (302), "/echo" records the
// credential headers it receives, "/bytes/N" answers N bytes with their
// length and "/stream/N" N bytes in chunks without one. "/seen" answers the
// "User-Agent" and "Cookie" it received (a missing one as "-") and sets the
// cookie "seen=1".
class Site {
 public:
  using Headers = std::map<std::string, std::string>;
  Site() {
    // One request per connection: stopping does not wait for idle ones.
    server_.set_keep_alive_max_count(1);
    server_.Get("/hop", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", req.get_param_value("to"));
    });
    server_.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      Headers seen;
      for (const char* name : {"Cookie", "Authorization", "Proxy-Authorization", "X-Keep"})
        if (req.has_header(name)) seen[name] = req.get_header_value(name);
      {
        std::lock_guard lock(mutex_);
        echoed_.push_back(std::move(seen));
      }
      res.set_content("echo", "text/plain");
    });
    server_.Get("/seen", [](const httplib::Request& req, httplib::Response& res) {
      std::string text;
      for (const char* name : {"User-Agent", "Cookie"})
        text += std::string(name) + "=" + (req.has_header(name) ? req.get_header_value(name) : "-") + "\n";
      res.set_header("Set-Cookie", "seen=1");
      res.set_content(text, "text/plain");
    });
    server_.Get(R"(/bytes/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.matches[1]), 'b'), "application/octet-stream");
    });
    server_.Get(R"(/stream/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      size_t total = std::stoul(req.matches[1]);
      res.set_chunked_content_provider("application/octet-stream", [total](size_t offset, httplib::DataSink& sink) {
        std::string chunk(std::min<size_t>(4096, total - offset), 's');
        if (!sink.write(chunk.data(), chunk.size())) return false;
        if (offset + chunk.size() == total) sink.done();
        return true;
      });
    });
    port_ = loopback::bindLoopback(server_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Stopping a server that has not begun to listen would leave it listening.
    while (port_ > 0 && !server_.is_running()) std::this_thread::yield();
  }
  ~Site() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }
  std::vector<Headers> echoed() {
    std::lock_guard lock(mutex_);
    return echoed_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Headers> echoed_;
};

struct Outcome {
  int64_t status = 0;  // 0: failed
  int64_t error = 0;
  std::string body;
};

// Loads through the default loader and waits (bounded) for its completion.
Outcome load(const Ref<URLRequest>& request) {
  std::promise<Outcome> promise;
  net::CurlLoader::shared()->load(
      request, [&promise](Ref<net::HTTPURLResponse> response, std::vector<uint8_t> body, Ref<ns::Error> error,
                           std::shared_ptr<net::InFlightBody>) {
        promise.set_value(
            {response ? response->statusCode() : 0, error ? error->code() : 0, std::string(body.begin(), body.end())});
      });
  auto future = promise.get_future();
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the load did not complete";
    std::abort();  // the completion would write into a promise that is gone
  }
  return future.get();
}

// `from` (a "/hop") with `to` as its escaped query value.
std::string hop(const std::string& from, const std::string& to) {
  return from + "?to=" + net::addPercentEscapes(to, "%:/?#[]@!$&'()*+,;=");
}

class CurlLoaderTest : public testing::Test {
 protected:
  void SetUp() override { net::HTTPCookieStorage::sharedHTTPCookieStorage()->removeAllCookies(); }
  void TearDown() override { net::HTTPCookieStorage::sharedHTTPCookieStorage()->removeAllCookies(); }
  Site a, b;
};

TEST_F(CurlLoaderTest, ARedirectToAnotherOriginLeavesTheRequestsCredentialsBehind) {
  // The store's cookie for 127.0.0.1 goes to either port (cookies do not
  // tell ports apart); nothing is stored for "localhost".
  auto store = net::HTTPCookieStorage::sharedHTTPCookieStorage();
  ASSERT_TRUE(store->setCookieFromHeaderLine("stored=1", *net::URL::URLWithString(a.url("/"))));
  const Site::Headers all = {{"Cookie", "page=secret"},
                             {"Authorization", "Bearer t0k3n"},
                             {"Proxy-Authorization", "Basic cHJveHk6cHc="},
                             {"X-Keep", "kept"}};
  const Site::Headers left = {{"Cookie", "stored=1"}, {"X-Keep", "kept"}};
  struct Case {
    const char* name;
    std::string start;
    Site* lands;
    Site::Headers expected;
  };
  const Case cases[] = {
      {"no redirect", a.url("/echo"), &a, all},
      {"same origin, absolute", hop(a.url("/hop"), a.url("/echo")), &a, all},
      {"same origin, relative", hop(a.url("/hop"), "/echo"), &a, all},
      {"another port", hop(a.url("/hop"), b.url("/echo")), &b, left},
      {"another host", hop(a.url("/hop"), a.url("/echo", "localhost")), &a, {{"X-Keep", "kept"}}},
      // Once they have been left behind they stay behind, back home too.
      {"away and back", hop(a.url("/hop"), hop(b.url("/hop"), a.url("/echo"))), &a, left},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = URLRequest::requestWithURL(net::URL::URLWithString(c.start));
    for (const auto& [name, value] : all) ASSERT_TRUE(request->setValue(value, name));
    size_t before = c.lands->echoed().size();
    auto outcome = load(request);
    EXPECT_EQ(outcome.status, 200) << outcome.error;
    auto echoed = c.lands->echoed();
    ASSERT_EQ(echoed.size(), before + 1);
    EXPECT_EQ(echoed.back(), c.expected);
    // The caller's request is not changed by the load.
    EXPECT_EQ(request->valueForHTTPHeaderField("Authorization"), "Bearer t0k3n");
  }
}

TEST_F(CurlLoaderTest, ARequestMayTurnOffCookiesRedirectsAndTheDefaultUserAgent) {
  auto store = net::HTTPCookieStorage::sharedHTTPCookieStorage();
  const std::string ua = std::string("User-Agent=") + net::kDefaultUserAgent + "\n";
  struct Case {
    const char* name;
    std::string path;
    std::function<void(URLRequest&)> set;
    int64_t status;
    std::string body;
    std::vector<std::string> stored;  // the store's cookie names afterwards
  };
  const Case cases[] = {
      {"all on", "/seen", [](URLRequest&) {}, 200, ua + "Cookie=stored=1\n", {"seen", "stored"}},
      {"no cookies", "/seen", [](URLRequest& r) { r.setHTTPShouldHandleCookies(false); }, 200,
       ua + "Cookie=-\n", {"stored"}},
      {"no default user agent", "/seen", [](URLRequest& r) { r.setSendsDefaultUserAgent(false); }, 200,
       "User-Agent=-\nCookie=stored=1\n", {"seen", "stored"}},
      {"its own user agent",
       "/seen",
       [](URLRequest& r) {
         r.setSendsDefaultUserAgent(false);
         r.setValue(std::string_view("Mine/1"), "User-Agent");
       },
       200, "User-Agent=Mine/1\nCookie=stored=1\n", {"seen", "stored"}},
      {"redirects followed", hop("/hop", "/seen"), [](URLRequest&) {}, 200, ua + "Cookie=stored=1\n",
       {"seen", "stored"}},
      {"redirects not followed", hop("/hop", "/seen"), [](URLRequest& r) { r.setFollowsRedirects(false); }, 302, "",
       {"stored"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store->removeAllCookies();
    ASSERT_TRUE(store->setCookieFromHeaderLine("stored=1", *net::URL::URLWithString(a.url("/"))));
    auto request = URLRequest::requestWithURL(net::URL::URLWithString(a.url(c.path)));
    c.set(*request);
    auto outcome = load(request);
    EXPECT_EQ(outcome.error, 0);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.body, c.body);
    std::vector<std::string> names;
    for (const auto& cookie : store->cookies()) names.push_back(cookie.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.stored);
  }
}

TEST_F(CurlLoaderTest, TheRequestsBodyLimitFailsALargerBodyWithOrWithoutALength) {
  constexpr size_t kLimit = 100000;
  struct Case {
    const char* name;
    std::string path;
    size_t limit;  // 0: none set
    int64_t error;
  };
  const Case cases[] = {
      {"length at the limit", "/bytes/100000", kLimit, 0},
      {"length over the limit", "/bytes/100001", kLimit, net::kURLErrorDataLengthExceedsMaximum},
      {"chunks up to the limit", "/stream/100000", kLimit, 0},
      {"chunks past the limit", "/stream/100001", kLimit, net::kURLErrorDataLengthExceedsMaximum},
      {"far past, after a redirect", hop("/hop", "/stream/5000000"), kLimit, net::kURLErrorDataLengthExceedsMaximum},
      {"no limit: the loader's own", "/stream/5000000", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = URLRequest::requestWithURL(net::URL::URLWithString(a.url(c.path)));
    request->setMaximumResponseBodyLength(c.limit);
    auto outcome = load(request);
    EXPECT_EQ(outcome.error, c.error);
    if (!c.error) {
      EXPECT_EQ(outcome.status, 200);
      EXPECT_EQ(outcome.body.size(), std::stoul(c.path.substr(c.path.rfind('/') + 1)));
    } else {
      EXPECT_EQ(outcome.status, 0);
    }
  }
}

}  // namespace

namespace {

// The tests' name-to-address table: a name it maps loads from that address
// (through a redirect too), and a name it marks unresolvable fails at once
// with the platform's code, nothing looked up.
TEST_F(CurlLoaderTest, TheTestsNameTableResolvesNamesWithoutTheSystemResolver) {
  auto port = [&](const std::string& url) { return url.substr(url.rfind(':') + 1, url.find('/', 8) - url.rfind(':') - 1); };
  std::string aPort = port(a.url("/")), bPort = port(b.url("/"));
  net::CurlLoader::setResolveForTesting(
      {"webapp.test:" + aPort + ":127.0.0.1", "other.test:" + bPort + ":127.0.0.1", "gone.test:80:"});
  struct Case {
    const char* name;
    std::string url;
    int64_t status, error;
  };
  const Case cases[] = {
      {"mapped", a.url("/bytes/3", "webapp.test"), 200, 0},
      {"mapped through a redirect", a.url(hop("/hop", b.url("/bytes/3", "other.test")), "webapp.test"), 200, 0},
      {"marked unresolvable", "http://gone.test/x", 0, net::kURLErrorCannotFindHost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = load(URLRequest::requestWithURL(net::URL::URLWithString(c.url)));
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.error, c.error);
    if (c.status == 200) {
      EXPECT_EQ(outcome.body, "bbb");
    }
  }
  net::CurlLoader::setResolveForTesting({});
}

}  // namespace
