// The URL-loading system: the protocol registry, protocol instances and their
// client, connections, the default loader and download sessions, against a
// loopback server.
#include "tests/support/loopback_httplib.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/net/curl_loader.h"
#include "platform/net/url_connection.h"
#include "platform/net/url_error.h"
#include "platform/net/url_session.h"
#include "tests/support/loopback_port.h"

namespace {

using net::URLRequest;
using rt::Ref;

// What a test protocol class does; each class has its own.
struct Script {
  // Decides whether this class accepts a request; reset installs one that refuses everything, so a
  // class takes nothing until a test sets it.
  std::function<bool(const Ref<URLRequest>&)> take;
  std::function<void(net::URLProtocol&)> start;
  // Counts of startLoading and stopLoading calls, written on the loading thread and read on the
  // main thread, hence atomic.
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  // Starts true and only ever drops to false: each start or stop ANDs in whether it ran on the
  // loading queue, so one call made elsewhere stays visible to the test's final check.
  std::atomic<bool> onLoadingThread{true};
  // Needed before each test because each Script is a function-local static that outlives the test
  // that changed it.
  void reset() {
    take = [](const Ref<URLRequest>&) { return false; };
    start = nullptr;
    starts = 0;
    stops = 0;
    onLoadingThread = true;
    setLast(nullptr);
  }
  // The last instance started: written on the loading thread, read on the
  // main thread.
  Ref<net::URLProtocol> last() {
    std::lock_guard lock(lastMutex);
    return lastStarted;
  }
  void setLast(Ref<net::URLProtocol> p) {
    std::lock_guard lock(lastMutex);
    lastStarted = std::move(p);
  }

 private:
  std::mutex lastMutex;
  Ref<net::URLProtocol> lastStarted;
};

// One Script per template argument, shared by every instance of that protocol class and kept for
// the whole run, so ProtocolA and ProtocolB are scripted independently.
template <class P>
Script& scriptOf() {
  static Script s;
  return s;
}

// Self is the concrete class, so the static canInitWithRequest and each started instance reach the
// same Script.
template <class Self>
class ScriptedProtocol : public net::URLProtocol {
 public:
  // An empty take function means the class refuses rather than being called.
  static bool canInitWithRequest(const Ref<URLRequest>& request) {
    auto& take = scriptOf<Self>().take;
    return take && take(request);
  }
  void startLoading() override {
    auto& s = scriptOf<Self>();
    s.onLoadingThread = s.onLoadingThread && net::URLLoad::loadingQueue()->isCurrent();
    s.starts++;
    // Published under the script's mutex so the main thread can fetch the instance, for example to
    // answer it after a cancel.
    s.setLast(std::static_pointer_cast<net::URLProtocol>(self()));
    // Without a start hook the protocol stays silent, and the load ends only through a cancel or a
    // later answer from the test.
    if (s.start) s.start(*this);
  }
  void stopLoading() override {
    auto& s = scriptOf<Self>();
    s.onLoadingThread = s.onLoadingThread && net::URLLoad::loadingQueue()->isCurrent();
    s.stops++;
  }
};

// Two distinct classes with the same behaviour let the registry test tell from the body which one
// was asked.
class ProtocolA final : public ScriptedProtocol<ProtocolA> {
  RT_CLASS(ProtocolA, net::URLProtocol)
};
class ProtocolB final : public ScriptedProtocol<ProtocolB> {
  RT_CLASS(ProtocolB, net::URLProtocol)
};

// A whole answer: status 200, the text as body, the end.
void answer(net::URLProtocol& p, const std::string& text, int64_t status = 200) {
  auto client = p.client();
  // Holding the client's lock across all three calls makes them one hold, which the whole-answer
  // test shows is delivered to the delegate together. The response carries the request's URL, no
  // headers and a policy that forbids caching.
  std::lock_guard lock(client->lock());
  client->didReceiveResponse(p, net::HTTPURLResponse::make(p.request()->URL(), status, "HTTP/1.1", {}),
                             net::URLCacheStoragePolicy::NotAllowed);
  client->didLoadData(p, ns::Data::fromString(text));
  client->didFinishLoading(p);
}

// Records what a connection's delegate hears, and on which thread.
class Recorder final : public net::URLConnectionDelegate {
 public:
  std::vector<std::string> events;
  std::string body;
  bool allOnMain = true;
  Ref<net::URLResponse> response;
  void connectionDidReceiveResponse(net::URLConnection&, const Ref<net::URLResponse>& r) override {
    // Records the status code, so the response is read as an HTTP response.
    note("response " + std::to_string(std::static_pointer_cast<net::HTTPURLResponse>(r)->statusCode()));
    response = r;
  }
  void connectionDidReceiveData(net::URLConnection&, const Ref<ns::Data>& data) override {
    // Consecutive chunks collapse into one "data" event, so expected event lists do not depend on
    // how a body was split: the 200 chunks of the threading test still give a single "data"
    // between response and finish. The body keeps every chunk in arrival order.
    if (events.empty() || events.back() != "data") note("data");
    body.append(data->view());
  }
  void connectionDidFinishLoading(net::URLConnection&) override { note("finish"); }
  void connectionDidFailWithError(net::URLConnection&, const Ref<ns::Error>& error) override {
    note("fail " + std::to_string(error->code()));
  }
  bool ended() const {
    // True once the last event is a finish or a failure; the pump loops use it as the stop
    // condition of a load.
    return !events.empty() && (events.back() == "finish" || events.back().starts_with("fail"));
  }

 private:
  void note(std::string e) {
    // Sticky in the same way as onLoadingThread: one callback off the main thread leaves it false.
    allOnMain = allOnMain && dispatch::RunLoop::isMainThread();
    events.push_back(std::move(e));
  }
};

using Events = std::vector<std::string>;


// Runs the main run loop until done returns true or ms milliseconds pass, thirty seconds by
// default; tests assert on the result so a load that never ends fails the check.
bool pump(const std::function<bool()>& done, uint64_t ms = 30000) { return dispatch::RunLoop::main().runUntil(done, ms); }

class URLLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Marks the test thread as main, so the recorder's isMainThread checks and the run loop driven
    // by pump refer to it.
    dispatch::RunLoop::setMainThread();
    scriptOf<ProtocolA>().reset();
    scriptOf<ProtocolB>().reset();
    // With one request per kept-alive connection the server closes each connection after its
    // answer, so a connection cannot be reused for a second request.
    server_.set_keep_alive_max_count(1);
    server_.Get("/text", [this](const httplib::Request& req, httplib::Response& res) {
      // Every handler except /concurrent bumps hits_, so tests can tell how many requests reached
      // the server and that a protocol's answer never did.
      hits_++;
      std::lock_guard lock(agentMutex_);
      agent_ = req.get_header_value("User-Agent");
      res.set_content("from the server", "text/plain");
    });
    server_.Get("/missing", [this](const httplib::Request&, httplib::Response& res) {
      hits_++;
      res.status = 404;
      res.set_content("<html>gone</html>", "text/html");
    });
    server_.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      hits_++;
      res.set_content("POST " + req.body + " " + req.get_header_value("X-Mark"), "text/plain");
    });
    server_.Post("/see-other", [this](const httplib::Request&, httplib::Response& res) {
      hits_++;
      res.status = 303;
      res.set_header("Location", "/text");
    });
    server_.Get("/concurrent", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(concurrentMutex_);
      // Counts this request in and keeps the highest number handled at once.
      maxConcurrent_ = std::max(maxConcurrent_, ++concurrent_);
      concurrentChanged_.notify_all();
      // Held a while, so that more connections than allowed would meet here.
      concurrentChanged_.wait_for(lock, std::chrono::milliseconds(30),
                                  [this] { return concurrent_ > net::CurlLoader::kMaxConnectionsPerHost; });
      --concurrent_;
      res.set_content("c", "text/plain");
    });
    // Binds before the listening thread starts, so port_ is known by the time url() is first used.
    port_ = loopback::bindLoopback(server_);
    // listen_after_bind blocks until stop, so it runs on its own thread, which TearDown joins.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Stopping a server that has not begun to listen would leave it listening.
    while (!server_.is_running()) std::this_thread::yield();
  }
  void TearDown() override {
    // Registrations are global, so both classes are removed before the next test; their scripts
    // are reset in SetUp.
    net::URLProtocol::unregisterClass<ProtocolA>();
    net::URLProtocol::unregisterClass<ProtocolB>();
    // stop makes listen_after_bind return, so the join that follows can finish.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  static Ref<URLRequest> request(const std::string& u) {
    return URLRequest::requestWithURL(net::URL::URLWithString(u));
  }
  // Loads through a connection and waits for its end.
  std::shared_ptr<Recorder> load(const Ref<URLRequest>& r) {
    auto recorder = std::make_shared<Recorder>();
    // Creating the connection starts the load; the connection stays in scope until pump sees the
    // recorder end.
    auto connection = net::URLConnection::connectionWithRequest(r, recorder);
    EXPECT_TRUE(connection);
    EXPECT_TRUE(pump([&] { return recorder->ended(); }));
    return recorder;
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Counts requests that reached a counting handler; read only after the loads have ended.
  std::atomic<int> hits_{0};
  // Written on the server's thread; the answer reaches the main thread
  // through a socket, which orders nothing that ThreadSanitizer can see.
  std::mutex agentMutex_;
  std::string agent_;
  std::string agent() {
    std::lock_guard lock(agentMutex_);
    return agent_;
  }
  std::mutex concurrentMutex_;
  std::condition_variable concurrentChanged_;
  // Requests inside the /concurrent handler right now and the peak, both guarded by
  // concurrentMutex_ and signalled through concurrentChanged_.
  int concurrent_ = 0, maxConcurrent_ = 0;
};

TEST_F(URLLoadingTest, RegistryIsAskedNewestFirstThenTheDefaultLoader) {
  auto& a = scriptOf<ProtocolA>();
  auto& b = scriptOf<ProtocolB>();
  a.take = b.take = [](const Ref<URLRequest>&) { return true; };
  a.start = [](net::URLProtocol& p) { answer(p, "A"); };
  b.start = [](net::URLProtocol& p) { answer(p, "B"); };

  // Registered last, B is asked first and answers "B", although A would take the request too.
  net::URLProtocol::registerClass<ProtocolA>();
  net::URLProtocol::registerClass<ProtocolB>();
  EXPECT_EQ(load(request(url("/text")))->body, "B");
  net::URLProtocol::registerClass<ProtocolA>();  // moves to the front, once
  EXPECT_EQ(load(request(url("/text")))->body, "A");
  // Registering A again moved it rather than adding a second entry.
  EXPECT_EQ(net::URLProtocol::registeredClasses().size(), 2u);

  // From here B takes only the path "/b", and with A gone a "/text" request falls through to the
  // server.
  b.take = [](const Ref<URLRequest>& r) { return r->URL()->path() == "/b"; };
  net::URLProtocol::unregisterClass<ProtocolA>();
  EXPECT_EQ(load(request(url("/b")))->body, "B");
  auto fromServer = load(request(url("/text")));  // nobody takes it: the default loader
  EXPECT_EQ(fromServer->events, (Events{"response 200", "data", "finish"}));
  EXPECT_EQ(fromServer->body, "from the server");
  // One hit, because every earlier load was answered by a protocol without touching the server.
  EXPECT_EQ(hits_.load(), 1);
  EXPECT_EQ(agent(), net::kDefaultUserAgent);  // a native request without a user agent
  EXPECT_TRUE(fromServer->allOnMain);

  // Neither protocol takes this request (A is gone and B wants "/b"), and the load ends in a
  // single failure with no response and no data.
  EXPECT_EQ(load(request("mailto:someone@example.com"))->events, Events{"fail -1002"});
  // Every startLoading and stopLoading above ran on the loading queue.
  EXPECT_TRUE(a.onLoadingThread && b.onLoadingThread);
}

TEST_F(URLLoadingTest, TheClientIgnoresEveryCallAfterTheEndAndStopIsCalledOnce) {
  struct Case {
    const char* name;
    std::function<void(net::URLProtocol&)> start;
    Events expected;
  };
  // Calls made after the load has already ended, each of which the client must drop.
  auto late = [](net::URLProtocol& p) {
    p.client()->didLoadData(p, ns::Data::fromString("late"));
    p.client()->didFinishLoading(p);
    p.client()->didFailWithError(p, net::urlError(net::kURLErrorUnknown, "late"));
  };
  // In "finished" the answer completes before the late calls; in "failed" the failure comes first,
  // so the answer after it is dropped as well and only the timed-out failure remains.
  const Case cases[] = {
      {"finished", [&](net::URLProtocol& p) { answer(p, "x"), late(p); }, Events{"response 200", "data", "finish"}},
      {"failed",
       [&](net::URLProtocol& p) {
         p.client()->didFailWithError(p, net::urlError(net::kURLErrorTimedOut, "slow"));
         answer(p, "x");
         late(p);
       },
       Events{"fail -1001"}},
  };
  auto& a = scriptOf<ProtocolA>();
  a.take = [](const Ref<URLRequest>&) { return true; };
  net::URLProtocol::registerClass<ProtocolA>();
  for (const auto& c : cases) {
    // stops keeps counting across loads of the same class, so it is zeroed for each case.
    a.stops = 0;
    a.start = c.start;
    auto recorder = load(request("http://example.invalid/x"));
    // stopLoading may come after the delegate's end, so the loop waits for it instead of relying
    // on load.
    ASSERT_TRUE(pump([&] { return a.stops.load() == 1; })) << c.name;
    // Gives any late call that got through time to reach the delegate before the events are
    // compared.
    dispatch::RunLoop::main().runFor(30);
    EXPECT_EQ(recorder->events, c.expected) << c.name;
    EXPECT_EQ(a.stops.load(), 1) << c.name;
  }

  // Cancelled: the protocol answers afterwards from another thread; the
  // delegate hears nothing and the protocol is stopped once.
  a.stops = 0;
  // No start hook, so the protocol stays silent until the test answers it after the cancel.
  a.start = nullptr;
  a.setLast(nullptr);
  auto recorder = std::make_shared<Recorder>();
  auto connection = net::URLConnection::connectionWithRequest(request("http://example.invalid/y"), recorder);
  // A non-null last means startLoading has run, so the cancel below reaches a started protocol.
  ASSERT_TRUE(pump([&] { return a.last() != nullptr; }));
  connection->cancel();
  auto protocol = a.last();
  // The answer comes from a thread that is neither main nor loading, holding the client's lock
  // like any protocol's answer.
  std::thread([protocol] { answer(*protocol, "too late"); }).join();
  ASSERT_TRUE(pump([&] { return a.stops.load() == 1; }));
  dispatch::RunLoop::main().runFor(30);
  EXPECT_TRUE(recorder->events.empty());
  // The cancel stopped the protocol once, and the late answer caused no second stop.
  EXPECT_EQ(a.stops.load(), 1);
  EXPECT_TRUE(a.onLoadingThread);
}

TEST_F(URLLoadingTest, AnswersFromOtherThreadsArriveWholeAndInOrderOnTheDelegateThread) {
  auto& a = scriptOf<ProtocolA>();
  a.take = [](const Ref<URLRequest>&) { return true; };
  a.start = [](net::URLProtocol& p) {
    // The shared reference captured by the detached thread keeps the protocol alive while it
    // answers after startLoading has returned.
    auto me = std::static_pointer_cast<net::URLProtocol>(p.self());
    std::thread([me] {
      auto client = me->client();
      std::lock_guard lock(client->lock());
      client->didReceiveResponse(*me, net::HTTPURLResponse::make(me->request()->URL(), 206, "HTTP/1.1", {}),
                                 net::URLCacheStoragePolicy::Allowed);
      // 200 separate chunks "0,", "1," and so on must arrive concatenated in order; status 206
      // shows the response passes through unchanged.
      for (int i = 0; i < 200; ++i) client->didLoadData(*me, ns::Data::fromString(std::to_string(i) + ","));
      client->didFinishLoading(*me);
    }).detach();
  };
  net::URLProtocol::registerClass<ProtocolA>();
  auto recorder = load(request("http://example.invalid/z"));
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += std::to_string(i) + ",";
  EXPECT_EQ(recorder->events, (Events{"response 206", "data", "finish"}));
  EXPECT_EQ(recorder->body, expected);
  EXPECT_TRUE(recorder->allOnMain);
}

// What one hold of the client's lock makes reaches the delegate together:
// nothing of an answer is delivered while the protocol is still making it.
TEST_F(URLLoadingTest, AWholeAnswerMadeUnderTheClientsLockIsDeliveredOnlyOnceTheHoldEnds) {
  // responded tells the main thread the response has been sent; go lets the producer finish. Both
  // are captured by reference, so the test waits for the load's end before returning.
  std::atomic<bool> responded{false}, go{false};
  auto& a = scriptOf<ProtocolA>();
  a.take = [](const Ref<URLRequest>&) { return true; };
  a.start = [&](net::URLProtocol& p) {
    auto me = std::static_pointer_cast<net::URLProtocol>(p.self());
    std::thread([me, &responded, &go] {
      auto client = me->client();
      std::lock_guard lock(client->lock());
      client->didReceiveResponse(*me, net::HTTPURLResponse::make(me->request()->URL(), 200, "HTTP/1.1", {}),
                                 net::URLCacheStoragePolicy::NotAllowed);
      // Set while the client's lock is still held, so the main thread checks during the hold.
      responded = true;
      while (!go) std::this_thread::yield();
      client->didLoadData(*me, ns::Data::fromString("body"));
      client->didFinishLoading(*me);
    }).detach();
  };
  net::URLProtocol::registerClass<ProtocolA>();
  auto recorder = std::make_shared<Recorder>();
  auto connection = net::URLConnection::connectionWithRequest(request("http://example.invalid/whole"), recorder);
  ASSERT_TRUE(pump([&] { return responded.load(); }));
  // Runs the main loop for 30 ms so that an early delivery of the response would show up in the
  // check.
  dispatch::RunLoop::main().runFor(30);
  EXPECT_TRUE(recorder->events.empty());  // the response waits for the rest of its answer
  // Releasing the producer lets it finish the answer and end its hold on the lock.
  go = true;
  ASSERT_TRUE(pump([&] { return recorder->ended(); }));
  EXPECT_EQ(recorder->events, (Events{"response 200", "data", "finish"}));
  EXPECT_EQ(recorder->body, "body");
}

TEST_F(URLLoadingTest, TheDefaultLoaderSendsMethodBodyAndHeadersAndFollowsSeeOtherWithGet) {
  auto post = request(url("/echo"));
  post->setHTTPMethod("POST");
  post->setHTTPBody(ns::Data::fromString("a=1&b=2"));
  // The server reads the header as "X-Mark", so it must arrive whatever the case of its name.
  post->setValue(std::string_view("mark"), "x-MARK");  // names without regard to case
  auto echoed = load(post);
  // The echo handler joins method, body and the X-Mark header with spaces.
  EXPECT_EQ(echoed->body, "POST a=1&b=2 mark");

  auto redirected = request(url("/see-other"));
  redirected->setHTTPMethod("POST");
  redirected->setHTTPBody(ns::Data::fromString("x"));
  // The 303 from /see-other points to /text; following it with GET reaches the /text handler, for
  // which the server has no POST route.
  auto followed = load(redirected);
  EXPECT_EQ(followed->body, "from the server");
  // The response carries the redirect target's URL, not the requested one.
  EXPECT_EQ(followed->response->URL()->absoluteString(), url("/text"));
  // Three hits: /echo, /see-other and /text.
  EXPECT_EQ(hits_.load(), 3);
}

TEST_F(URLLoadingTest, AHostGetsAFewConnectionsAtOnceAndTheRestWait) {
  std::vector<std::shared_ptr<Recorder>> recorders;
  std::vector<Ref<net::URLConnection>> connections;
  // Twenty loads started together against one host.
  for (int i = 0; i < 20; ++i) {
    recorders.push_back(std::make_shared<Recorder>());
    connections.push_back(net::URLConnection::connectionWithRequest(request(url("/concurrent")), recorders.back()));
  }
  EXPECT_TRUE(pump([&] {
    return std::all_of(recorders.begin(), recorders.end(), [](const auto& r) { return r->ended(); });
  }, 10000));
  for (const auto& r : recorders) EXPECT_EQ(r->body, "c");
  std::lock_guard lock(concurrentMutex_);
  // The peak seen inside the handler stayed within the per-host limit, while at least two requests
  // ran at once, so the loads were not all serialised.
  EXPECT_LE(maxConcurrent_, net::CurlLoader::kMaxConnectionsPerHost);
  EXPECT_GE(maxConcurrent_, 2);
}

TEST_F(URLLoadingTest, SessionTasksBypassTheRegistryAndCompleteOnTheSessionQueue) {
  auto& a = scriptOf<ProtocolA>();
  a.take = [](const Ref<URLRequest>&) { return true; };  // would take every request
  a.start = [](net::URLProtocol& p) { answer(p, "intercepted"); };
  net::URLProtocol::registerClass<ProtocolA>();
  auto session = net::URLSession::session();

  // Filled by the completion handler on the session's delegate queue; calls counts invocations, so
  // a second completion would be caught.
  struct Outcome {
    std::atomic<int> calls{0};
    std::atomic<bool> onQueue{false};
    Ref<ns::Data> data;
    Ref<net::URLResponse> response;
    Ref<ns::Error> error;
  };
  // Starts one data task, optionally cancelling it right after resume, waits for its completion
  // and checks that it came once, on the delegate queue, and left the task Completed.
  auto run = [&](const std::string& u, bool cancel = false) {
    auto out = std::make_shared<Outcome>();
    auto queue = session->delegateQueue();
    auto task = session->dataTaskWithURL(net::URL::URLWithString(u), [out, queue](auto& data, auto& response,
                                                                                   auto& error) {
      out->data = data;
      out->response = response;
      out->error = error;
      out->onQueue = queue->isCurrent();
      out->calls++;
    });
    // A new task does nothing until it is resumed.
    EXPECT_EQ(task->state(), net::URLSessionDataTask::State::Suspended);
    task->resume();
    if (cancel) task->cancel();
    EXPECT_TRUE(pump([&] { return out->calls.load() > 0; }));
    // Leaves time for a duplicate completion to arrive before calls is checked.
    dispatch::RunLoop::main().runFor(50);
    EXPECT_EQ(out->calls.load(), 1) << u;
    EXPECT_TRUE(out->onQueue.load()) << u;
    EXPECT_EQ(task->state(), net::URLSessionDataTask::State::Completed);
    return out;
  };

  auto found = run(url("/text"));
  ASSERT_TRUE(found->data);
  EXPECT_EQ(found->data->view(), "from the server");
  EXPECT_FALSE(found->error);

  auto missing = run(url("/missing"));  // an HTTP error status is an answer
  ASSERT_TRUE(missing->data && missing->response);
  EXPECT_EQ(missing->data->view(), "<html>gone</html>");
  EXPECT_EQ(std::static_pointer_cast<net::HTTPURLResponse>(missing->response)->statusCode(), 404);
  EXPECT_FALSE(missing->error);
  EXPECT_EQ(a.starts.load(), 0);  // never asked
  // Two hits, /text and /missing, both reached through the session rather than through ProtocolA.
  EXPECT_EQ(hits_.load(), 2);

  // A loopback port nothing listens on, so the connection is refused before any response.
  auto refused = run("http://127.0.0.1:" + std::to_string(support::unusedLoopbackPort()) + "/");
  ASSERT_TRUE(refused->error);
  EXPECT_EQ(refused->error->code(), net::kURLErrorCannotConnectToHost);
  EXPECT_FALSE(refused->response);

  // Cancelling straight after resume completes the task with a cancelled error instead of the
  // body.
  auto cancelled = run(url("/text"), true);
  ASSERT_TRUE(cancelled->error);
  EXPECT_EQ(cancelled->error->code(), net::kURLErrorCancelled);
}

}  // namespace

RT_DEFINE_CLASS_PLAIN(ProtocolA)
RT_DEFINE_CLASS_PLAIN(ProtocolB)
