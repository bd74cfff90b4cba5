// Request interception: which requests the protocol takes, the corrected
// request, the response builder's answers (headers, MIME types, storage
// policies), stopping, and failures while answering.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "brivel/log/HYLogger.h"
#include "brivel/webview/HYWebViewProxy.h"
#include "brivel/webview/HYWebViewResponse.h"
#include "brivel/webview/HYWebViewURLProtocol.h"
#include "brivel/webview/NSURLRequest+MutableCopyWorkaround.h"
#include "platform/dispatch/dispatch.h"
#include "platform/net/url_connection.h"
#include "platform/web/engine.h"
#include "tests/support/log_capture.h"

namespace {

using rt::Ref;

// Builds a GET request for the URL and sets User-Agent only when an agent is given. The default is
// web::kUserAgent, and passing std::nullopt leaves the header out, as the NoUserAgent case needs.
Ref<net::URLRequest> request(const std::string& url, std::optional<std::string> agent = web::kUserAgent) {
  auto r = net::URLRequest::requestWithURL(net::URL::URLWithString(url));
  if (agent) r->setValue(std::string_view(*agent), "User-Agent");
  return r;
}

// Handler that leaves the builder unanswered, for tests where only matching matters or where the
// test answers through the builder itself.
HYWebViewRequestHandler ignore() {
  return [](const Ref<net::URLRequest>&, const Ref<HYWebViewResponse>&) {};
}

// Records the client calls; may throw at the response.
class RecordingClient final : public net::URLProtocolClient {
 public:
  // One string per client callback in arrival order, such as "response 200 policy 2", "data",
  // "finish", so a test can compare the whole sequence at once.
  std::vector<std::string> events;
  // Cast to an HTTP response without a check; every answer in these tests is HTTP.
  Ref<net::HTTPURLResponse> response;
  std::string body;
  Ref<ns::Error> error;
  // When set, didReceiveResponse throws before it records anything, so no "response" event appears
  // and the protocol's failure path runs instead.
  bool throwAtResponse = false;

  void didReceiveResponse(net::URLProtocol&, const Ref<net::URLResponse>& r, net::URLCacheStoragePolicy policy) override {
    if (throwAtResponse) throw std::runtime_error("client gone");
    response = std::static_pointer_cast<net::HTTPURLResponse>(r);
    events.push_back("response " + std::to_string(response->statusCode()) + " policy " +
                     std::to_string(static_cast<int>(policy)));
  }
  // Appends across calls, so data delivered in several pieces ends up as one body.
  void didLoadData(net::URLProtocol&, const Ref<ns::Data>& data) override {
    body.append(data->view());
    events.push_back("data");
  }
  void didFinishLoading(net::URLProtocol&) override { events.push_back("finish"); }
  // Keeps the error for later checks and records its code, e.g. "fail 404".
  void didFailWithError(net::URLProtocol&, const Ref<ns::Error>& e) override {
    error = e;
    events.push_back("fail " + std::to_string(e->code()));
  }
  // Returns nullopt while no response has arrived, so it can be called even when nothing was
  // answered.
  std::optional<std::string> header(const char* name) const {
    return response ? response->valueForHTTPHeaderField(name) : std::nullopt;
  }
};

// The handler registry is reached through static calls, so it outlives each test; SetUp and
// TearDown both empty it so no registration leaks between tests.
class InterceptionTest : public ::testing::Test {
 protected:
  // Marks the test thread as the run loop's main thread before any protocol or connection work,
  // then drops handlers left by earlier tests.
  void SetUp() override {
    dispatch::RunLoop::setMainThread();
    HYWebViewProxy::removeAllHandlers();
  }
  // Stops every prepared protocol first, which ends the protocol–builder hold described at
  // prepare; only then are the handlers removed.
  void TearDown() override {
    for (const auto& protocol : protocols_) protocol->stopLoading();
    HYWebViewProxy::removeAllHandlers();
  }
  // Searches the log lines captured by log_ during this test.
  bool logged(std::string_view text) const { return log_.logged(text); }
  // A protocol instance for the URL with a recording client, as the loading
  // system prepares one. Like the loading system at the end of a load, the
  // fixture stops it at the end of the test: the protocol and its builder
  // hold each other until then.
  Ref<HYWebViewURLProtocol> prepare(const std::string& url, std::shared_ptr<RecordingClient> client) {
    // initWithRequest gets no cached response and takes ownership of the client.
    auto protocol = std::make_shared<HYWebViewURLProtocol>();
    protocol->initWithRequest(request(url), nullptr, std::move(client));
    // Kept so that TearDown can stop it.
    protocols_.push_back(protocol);
    return protocol;
  }
  // Shortcut to the response builder of a freshly prepared protocol; the protocol stays alive in
  // protocols_ until TearDown.
  Ref<HYWebViewResponse> builder(const std::string& url, std::shared_ptr<RecordingClient> client) {
    return prepare(url, std::move(client))->proxyResponse();
  }

  // Every protocol from prepare, stopped in TearDown.
  std::vector<Ref<HYWebViewURLProtocol>> protocols_;
  // Collects log output for logged() while the test runs.
  LogCapture log_;
};

// ---------------------------------------------------------------------------
// Taking requests

struct TakeCase {
  // Used both as the generated test name and by PrintTo.
  const char* name;
  const char* url;
  // std::nullopt sends the request with no User-Agent header at all.
  std::optional<std::string> agent;
  // Expected result of canInitWithRequest.
  bool taken;
};
// gtest prints a failing parameter through this, so only the case name is shown.
void PrintTo(const TakeCase& c, std::ostream* os) { *os << c.name; }

class InterceptionTakes : public InterceptionTest, public ::testing::WithParamInterface<TakeCase> {};

// Four registrations covering case, a path without its leading slash, a path prefix and a host
// whose dots act as regex wildcards; the cases then probe user agents, the loop marker, queries,
// fragments and paths against them.
TEST_P(InterceptionTakes, AsTheRulesSay) {
  HYWebViewProxy::handleRequestsWithHost(std::string("IMG.EXAMPLE.COM"), std::string("/A.PNG"), ignore());
  HYWebViewProxy::handleRequestsWithHost(std::string("cdn.example.com"), std::string("a/b.png"), ignore());
  HYWebViewProxy::handleRequestsWithHost_pathPrefix(std::string("pics.example.com"), std::string("/img"), ignore());
  HYWebViewProxy::handleRequestsWithHost(std::string("dot.example.com"), ignore());
  const auto& c = GetParam();
  EXPECT_EQ(HYWebViewURLProtocol::canInitWithRequest(request(c.url, c.agent)), c.taken);
}

// The MobileBrowser case shows that this default agent passes the agent check.
const char* kSafari = web::kUserAgent;
// DotIsAPatternHere: "dot.example.com" read as a pattern matches "dotxexample.com" because each
// dot matches the "x". PrefixAsText: "/img" takes "/imgs/x.png" since the prefix is compared as
// text, not by path segment.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterceptionTakes,
    ::testing::Values(
        TakeCase{"MobileBrowser", "http://img.example.com/a.png", kSafari, true},
        TakeCase{"NoUserAgent", "http://img.example.com/a.png", std::nullopt, true},
        TakeCase{"NativeUserAgent", "http://img.example.com/a.png", std::string("Zolvan/1.0 (Linux)"), false},
        TakeCase{"MozillaWithoutMacOSX", "http://img.example.com/a.png", std::string("Mozilla/5.0 (X11; Linux)"), false},
        TakeCase{"LoopMarker", "http://img.example.com/a.png#__webviewproxyreq__", kSafari, false},
        TakeCase{"LoopMarkerAfterAFragment", "http://img.example.com/a.png#top__webviewproxyreq__", kSafari, false},
        TakeCase{"OtherFragment", "http://img.example.com/a.png#top", kSafari, true},
        TakeCase{"CaseIgnored", "http://img.example.com/A.png", kSafari, true},
        TakeCase{"WholePathOnly", "http://img.example.com/a.png.bak", kSafari, false},
        TakeCase{"QueryIgnored", "http://img.example.com/a.png?v=2", kSafari, true},
        TakeCase{"PathGetsItsSlash", "http://cdn.example.com/a/b.png", kSafari, true},
        TakeCase{"PrefixItself", "http://pics.example.com/img", kSafari, true},
        TakeCase{"PrefixBelow", "http://pics.example.com/img/x.png", kSafari, true},
        TakeCase{"PrefixAsText", "http://pics.example.com/imgs/x.png", kSafari, true},
        TakeCase{"PrefixElsewhere", "http://pics.example.com/x/img", kSafari, false},
        TakeCase{"DotIsAPatternHere", "http://dotxexample.com/anything", kSafari, true},
        TakeCase{"NobodyRegistered", "http://other.example.com/a.png", kSafari, false}),
    [](const ::testing::TestParamInfo<TakeCase>& info) { return std::string(info.param.name); });

// An uncompilable host and a null test are registered ahead of a valid one and must not stop it
// from taking the request; a null request is never taken, and after removeAllHandlers the same
// valid URL is refused.
TEST_F(InterceptionTest, AfterRemoveAllHandlersNothingIsTakenAndInvalidPatternsStopNothing) {
  HYWebViewProxy::handleRequestsWithHost(std::string("a(b"), ignore());  // does not compile: never matches
  HYWebViewProxy::handleRequestsMatching(nullptr, ignore());             // a null test: never matches
  HYWebViewProxy::handleRequestsWithHost(std::string("img.example.com"), std::string("/a.png"), ignore());
  EXPECT_TRUE(HYWebViewURLProtocol::canInitWithRequest(request("http://img.example.com/a.png")));
  EXPECT_FALSE(HYWebViewURLProtocol::canInitWithRequest(nullptr));
  HYWebViewProxy::removeAllHandlers();
  EXPECT_FALSE(HYWebViewURLProtocol::canInitWithRequest(request("http://img.example.com/a.png")));
}

// The corrected request appends the loop marker to an existing fragment or adds it as the
// fragment, copies method, body and headers, and is itself refused by canInitWithRequest, so
// loading it does not come back to the protocol.
TEST_F(InterceptionTest, TheCorrectedRequestCarriesTheLoopMarkerAndIsACompleteCopy) {
  HYWebViewProxy::handleRequestsWithHost(std::string("h"), ignore());
  struct Case {
    const char* url;
    const char* corrected;
  } cases[] = {{"http://h/a.png", "http://h/a.png#__webviewproxyreq__"},
               {"http://h/a.png?x=1#top", "http://h/a.png?x=1#top__webviewproxyreq__"}};
  for (const auto& c : cases) {
    auto incoming = request(c.url);
    incoming->setHTTPMethod("POST");
    incoming->setHTTPBody(ns::Data::fromString("body"));
    incoming->setValue(std::string_view("1"), "X-Extra");
    // Not made through prepare, so it is not in protocols_ and must be stopped at the end of each
    // pass.
    auto protocol = std::make_shared<HYWebViewURLProtocol>();
    protocol->initWithRequest(incoming, nullptr, std::make_shared<RecordingClient>());
    const auto& corrected = protocol->correctedRequest();
    ASSERT_TRUE(corrected);
    EXPECT_EQ(corrected->URL()->absoluteString(), c.corrected);
    EXPECT_EQ(corrected->HTTPMethod(), "POST");
    EXPECT_EQ(corrected->HTTPBody()->view(), "body");
    // Header lookup ignores case: "X-Extra" was set and "x-extra" is read.
    EXPECT_EQ(corrected->valueForHTTPHeaderField("x-extra"), "1");
    EXPECT_EQ(protocol->request()->URL()->absoluteString(), c.url);  // the incoming request is left alone
    EXPECT_FALSE(HYWebViewURLProtocol::canInitWithRequest(corrected));
    // The matcher is looked up at init, not at start.
    EXPECT_TRUE(protocol->requestMatcher());
    protocol->stopLoading();  // as the loading system does at the end of a load
  }
}

// A null source gives a null copy. A source built with a cache policy and a value of 7, a method,
// a body, a header, a main document URL and a maximum body length must give a distinct object that
// compares equal and carries each of them, with its own body object.
TEST(MutableCopyWorkaround, CopiesEverythingTheRequestCarries) {
  EXPECT_FALSE(MutableCopyWorkaround::mutableCopyWorkaround(nullptr));
  auto source = net::URLRequest::requestWithURL(net::URL::URLWithString("http://h/a.png"),
                                                net::URLRequestCachePolicy::ReturnCacheDataElseLoad, 7);
  source->setHTTPMethod("PUT");
  source->setHTTPBody(ns::Data::fromString("body"));
  source->setValue(std::string_view("1"), "X-Extra");
  source->setMainDocumentURL(net::URL::URLWithString("http://h/index.html"));
  source->setMaximumResponseBodyLength(4096);
  auto copy = MutableCopyWorkaround::mutableCopyWorkaround(source);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.get(), source.get());
  EXPECT_TRUE(copy->isEqual(source.get()));
  ASSERT_TRUE(copy->mainDocumentURL());
  EXPECT_EQ(copy->mainDocumentURL()->absoluteString(), "http://h/index.html");
  EXPECT_EQ(copy->maximumResponseBodyLength(), 4096u);
  EXPECT_NE(copy->HTTPBody().get(), source->HTTPBody().get());  // the body is copied, not shared
}

// Two handlers for the same host and path; a real URLConnection on the main run loop must be
// answered by the first both for the plain URL and with a query, since the query plays no part in
// matching.
TEST_F(InterceptionTest, TheFirstRegistrationAnswersThroughTheLoadingSystem) {
  // Handler factory whose answer echoes its text and the URL the handler was given, so the body
  // shows which handler ran and what request it saw.
  auto answer = [](std::string text) {
    return [text](const Ref<net::URLRequest>& r, const Ref<HYWebViewResponse>& response) {
      response->respondWithText(text + " " + r->URL()->absoluteString());
    };
  };
  HYWebViewProxy::handleRequestsWithHost(std::string("img.example.com"), std::string("/a.png"), answer("first"));
  HYWebViewProxy::handleRequestsWithHost(std::string("img.example.com"), std::string("/a.png"), answer("second"));
  // Delegate that records the status, the body pieces and whether loading finished.
  struct Recorder final : net::URLConnectionDelegate {
    std::string body;
    int64_t status = 0;
    bool done = false;
    void connectionDidReceiveResponse(net::URLConnection&, const Ref<net::URLResponse>& r) override {
      status = std::static_pointer_cast<net::HTTPURLResponse>(r)->statusCode();
    }
    void connectionDidReceiveData(net::URLConnection&, const Ref<ns::Data>& d) override { body.append(d->view()); }
    void connectionDidFinishLoading(net::URLConnection&) override { done = true; }
  };
  for (const char* url : {"http://img.example.com/a.png", "http://img.example.com/a.png?other=1"}) {
    auto recorder = std::make_shared<Recorder>();
    // The connection is kept in a local so it lives until the loop below is done.
    auto connection = net::URLConnection::connectionWithRequest(request(url), recorder);
    // runUntil returns false if the condition does not hold within the limit, and the ASSERT then
    // ends the test for that URL.
    ASSERT_TRUE(dispatch::RunLoop::main().runUntil([&] { return recorder->done; }, 30000)) << url;
    EXPECT_EQ(recorder->status, 200);
    EXPECT_EQ(recorder->body, "first " + std::string(url) + "#__webviewproxyreq__");
  }
}

// The request was taken, but the handlers were removed before the protocol was made, so it has no
// matcher; startLoading then answers 404 with the text body "Not Found" instead of failing.
TEST_F(InterceptionTest, ALoadWhoseMatcherHasGoneIsAnswered404) {
  HYWebViewProxy::handleRequestsWithHost(std::string("h"), ignore());
  ASSERT_TRUE(HYWebViewURLProtocol::canInitWithRequest(request("http://h/a.png")));
  HYWebViewProxy::removeAllHandlers();  // between the question and the load
  auto client = std::make_shared<RecordingClient>();
  auto protocol = prepare("http://h/a.png", client);
  EXPECT_FALSE(protocol->requestMatcher());
  protocol->startLoading();
  EXPECT_EQ(client->events, (std::vector<std::string>{"response 404 policy 2", "data", "finish"}));
  EXPECT_EQ(client->body, "Not Found");
}

// ---------------------------------------------------------------------------
// Literal registrations kept aside: which matcher answers must be the same as
// if every registration were in the list.
//
// A script of steps, one letter and a number each:
//   L<n>  literal registration of img.example.com /a.png with handler n
//   M<n>  the same literally, with the host in capitals (its own text)
//   R<n>  regex host registration "img\.example\..*" with handler n
//   X0    the current answerer's test becomes null (setPredicate)
//   U0    the last test made null is put back
//   C0    removeAllHandlers
//   ?<n>  handler n answers http://img.example.com/a.png?v=1 (0: nothing is
//         taken)
//   #<n>  the list holds n matchers

struct KeptAsideCase {
  // Test name, used by PrintTo and the name generator.
  const char* name;
  // Space-separated steps in the notation described above.
  const char* script;
};
void PrintTo(const KeptAsideCase& c, std::ostream* os) { *os << c.name; }

// Handlers that say who they are.
class TaggedHandlers : public InterceptionTest {
 protected:
  // Handler that stores n in answered when called and ignores both arguments.
  static HYWebViewRequestHandler tagged(int n) {
    return [n](const Ref<net::URLRequest>&, const Ref<HYWebViewResponse>&) { answered = n; };
  }
  // Returns 0 for no matcher. Otherwise it resets answered to -1 and calls the handler with null
  // request and builder, which works with handlers from tagged since they ignore both; -1 then
  // means the handler did not report itself.
  static int answering(const Ref<HYWebViewRequestMatcher>& matcher) {
    if (!matcher) return 0;
    answered = -1;
    matcher->handler()(nullptr, nullptr);
    return answered;
  }
  // Shared by every test of these fixtures; answering resets it before each call.
  static inline int answered = -1;
};

class LiteralRepeats : public TaggedHandlers, public ::testing::WithParamInterface<KeptAsideCase> {
 protected:
  // Asks the protocol which matcher would answer the fixed URL; the query "?v=1" still lets the
  // "/a.png" literal match.
  static Ref<HYWebViewRequestMatcher> answerer() {
    return HYWebViewURLProtocol::findRequestMatcher(net::URL::URLWithString("http://img.example.com/a.png?v=1"));
  }
  static int answeringHandler() { return answering(answerer()); }
};

// Runs the script step by step. cleared is a stack of matchers with the test each had before X
// cleared it, so U restores the most recently cleared one first.
TEST_P(LiteralRepeats, AnswerAsIfAllWereListed) {
  std::vector<std::pair<Ref<HYWebViewRequestMatcher>, Ref<ns::Predicate>>> cleared;
  std::istringstream steps(GetParam().script);
  std::string step;
  while (steps >> step) {
    // The number after the letter; X0, U0 and C0 carry a 0 that is parsed and not used, and a step
    // with no digits makes stoi throw.
    const int n = std::stoi(step.substr(1));
    switch (step[0]) {
      case 'L': HYWebViewProxy::handleRequestsWithLiteralHost("img.example.com", "/a.png", tagged(n)); break;
      case 'M': HYWebViewProxy::handleRequestsWithLiteralHost("IMG.EXAMPLE.COM", "/a.png", tagged(n)); break;
      case 'R': HYWebViewProxy::handleRequestsWithHost(std::string("img\\.example\\..*"), tagged(n)); break;
      // Clears the test of whichever matcher answers right now; the ASSERT ends the test if nobody
      // does.
      case 'X': {
        auto matcher = answerer();
        ASSERT_TRUE(matcher) << step;
        cleared.emplace_back(matcher, matcher->predicate());
        matcher->setPredicate(nullptr);
        break;
      }
      // ASSERT_FALSE ends the test when nothing is left to restore.
      case 'U':
        ASSERT_FALSE(cleared.empty());
        cleared.back().first->setPredicate(cleared.back().second);
        cleared.pop_back();
        break;
      case 'C': HYWebViewProxy::removeAllHandlers(); break;
      case '?': EXPECT_EQ(answeringHandler(), n) << "at " << step << " in " << GetParam().script; break;
      // Repeats of the same literal text are kept aside and not added to the list, so "L1 L2 L3"
      // counts one entry.
      case '#': EXPECT_EQ(HYWebViewProxy::handlerListSize(), static_cast<size_t>(n)) << GetParam().script; break;
      default: FAIL() << "unknown step " << step;
    }
  }
}

// Trace of ARegexBetweenKeepsItsPlace: L1 answers; clearing it lets R9 answer, since it was
// registered before L2; clearing R9 brings L2; restoring R9 puts it back ahead of L2, and
// restoring L1 makes it first again. In ClearedBeforeTheRepeat, L2 arrives while L1 is cleared,
// yet the list holds 2 both before and after L3.
INSTANTIATE_TEST_SUITE_P(
    Cases, LiteralRepeats,
    ::testing::Values(
        KeptAsideCase{"RepeatsAreOneEntryTheFirstAnswers", "L1 L2 L3 ?1 #1"},
        KeptAsideCase{"AnEarlierRegexStillWins", "R9 L1 L2 ?9 #2"},
        KeptAsideCase{"ALaterRegexStaysBehind", "L1 R9 L2 ?1 #2"},
        KeptAsideCase{"AClearedFirstGivesWayInOrder", "L1 L2 L3 ?1 X0 ?2 X0 ?3 X0 ?0"},
        KeptAsideCase{"ARegexBetweenKeepsItsPlace", "L1 R9 L2 ?1 X0 ?9 X0 ?2 U0 ?9 U0 ?1"},
        KeptAsideCase{"ARegexAfterTheRepeatStaysBehindIt", "L1 L2 R9 ?1 X0 ?2 X0 ?9"},
        KeptAsideCase{"ClearedBeforeTheRepeat", "L1 X0 L2 ?2 #2 L3 ?2 #2 U0 ?1"},
        KeptAsideCase{"RestoredBeforeAnyLookUp", "L1 L2 X0 U0 ?1 X0 ?2"},
        KeptAsideCase{"RestoredAfterTheNextTookItsPlace", "L1 L2 L3 X0 ?2 U0 ?1 X0 ?2 X0 ?3"},
        KeptAsideCase{"ARepeatAfterTheNextTookItsPlace", "L1 L2 X0 ?2 L3 ?2 X0 ?3 U0 ?2 U0 ?1"},
        KeptAsideCase{"OtherTextIsItsOwnEntry", "L1 M2 L3 M4 ?1 #2 X0 ?2 X0 ?3 X0 ?4"},
        KeptAsideCase{"NothingAfterRemoveAllThenTheNewOne", "L1 L2 C0 ?0 #0 L3 ?3 #1 X0 ?0"}),
    [](const ::testing::TestParamInfo<KeptAsideCase>& info) { return std::string(info.param.name); });

// The look-up index answers every URL exactly as the ordered walk does: a
// mixed list (literals behind and ahead of regex registrations, case
// variants, a non-ASCII literal, a repeat, a null test), then the same URLs
// after a literal's test is changed in two ways.
struct IndexCase {
  const char* name;
  const char* url;
  int handler;  // who answers the list as registered (0: nobody)
};
void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.name; }

// Fifteen registrations whose order decides who answers. 11 has a null test and never matches, 12
// repeats 1, 6 is 1 in other capitals, 10 lacks the path's leading slash, and 15 is a regex behind
// all the literals for img.example.com.
class IndexedLookUp : public TaggedHandlers, public ::testing::WithParamInterface<IndexCase> {
 protected:
  void SetUp() override {
    TaggedHandlers::SetUp();
    HYWebViewProxy::handleRequestsWithLiteralHost("img.example.com", "/a.png", tagged(1));
    HYWebViewProxy::handleRequestsWithHost(std::string("IMG\\.example\\.org"), tagged(2));
    HYWebViewProxy::handleRequestsWithLiteralHost("img.example.org", "/b.png", tagged(3));
    HYWebViewProxy::handleRequestsWithHost_pathPrefix(std::string("pics\\.example\\.com"), std::string("/img"),
                                                      tagged(4));
    HYWebViewProxy::handleRequestsWithLiteralHost("pics.example.com", "/img/x.png", tagged(5));
    HYWebViewProxy::handleRequestsWithLiteralHost("Img.Example.COM", "/A.PNG", tagged(6));
    HYWebViewProxy::handleRequestsWithLiteralHost("café.example.com", "/c.png", tagged(7));
    HYWebViewProxy::handleRequestsWithLiteralHost("cafe.example.com", "/c.png", tagged(8));
    HYWebViewProxy::handleRequestsWithScheme(std::string("ftp"), tagged(9));
    HYWebViewProxy::handleRequestsWithLiteralHost("img.example.com", "d.png", tagged(10));
    HYWebViewProxy::handleRequestsMatching(nullptr, tagged(11));
    HYWebViewProxy::handleRequestsWithLiteralHost("img.example.com", "/a.png", tagged(12));
    HYWebViewProxy::handleRequestsWithLiteralHost("ftp.example.com", "/f.png", tagged(13));
    HYWebViewProxy::handleRequestsWithLiteralHost("x.example.com", "/a(1)+b.jpg", tagged(14));
    HYWebViewProxy::handleRequestsWithHost(std::string("img\\.example\\.com"), std::string("/.*"), tagged(15));
  }
  // The indexed look-up and the ordered walk must agree both on the handler number and on the
  // matcher object itself.
  static void expectSameAnswer(const Ref<net::URL>& url, const std::string& when) {
    auto walked = HYWebViewProxy::firstMatcherForURLByWalking(url);
    auto indexed = HYWebViewProxy::firstMatcherForURL(url);
    EXPECT_EQ(answering(indexed), answering(walked)) << when;
    EXPECT_EQ(indexed, walked) << when;
  }
};

// Checks the expected handler, then compares index and walk as registered and again after each of
// three changes to a matcher's test; SetUp re-registers fresh matchers for every case, so the
// changes do not carry over.
TEST_P(IndexedLookUp, AnswersAsTheWalk) {
  const auto& c = GetParam();
  auto url = net::URL::URLWithString(c.url);
  ASSERT_TRUE(url) << c.url;
  EXPECT_EQ(answering(HYWebViewProxy::firstMatcherForURL(url)), c.handler);
  expectSameAnswer(url, "as registered");
  // The first literal of img.example.com /a.png now takes everything: it is
  // still ahead of all but the first registrations.
  auto first = HYWebViewProxy::firstMatcherForURL(net::URL::URLWithString("http://img.example.com/a.png"));
  // A test that matches every URL, so the walk now stops at this matcher for any URL it reaches
  // first.
  first->setPredicate(ns::Predicate::predicateWithFormat("TRUEPREDICATE"));
  expectSameAnswer(url, "after the first literal takes everything");
  // Now it takes nothing: its repeat (12) and the case variant (6) are next.
  first->setPredicate(nullptr);
  expectSameAnswer(url, "after the first literal takes nothing");
  // Gives the d.png literal (10) a test on path endings, so it can now take c.png URLs that no
  // earlier registration answers.
  HYWebViewURLProtocol::findRequestMatcher(net::URL::URLWithString("http://img.example.com/d.png"))
      ->setPredicate(ns::Predicate::predicateWithFormat("path ENDSWITH 'c.png'"));
  expectSameAnswer(url, "after the d.png literal takes every c.png");
}

// PathIsNotAPattern: "/a(1)+b.jpg" read as a regex would match "a1b.jpg", but literal paths are
// compared as text. NoPath: even registration 15's "/.*" does not take a URL with no path.
// LiteralWithoutTheScheme: literals ignore the scheme, so only the ftp URL reaches the earlier
// scheme registration 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexedLookUp,
    ::testing::Values(IndexCase{"Literal", "http://img.example.com/a.png", 1},
                      IndexCase{"LiteralOtherCaseAndQuery", "HTTP://IMG.EXAMPLE.COM/A.PNG?x=1", 1},
                      IndexCase{"RegexAheadOfALiteral", "http://img.example.org/b.png", 2},
                      IndexCase{"PrefixAheadOfALiteral", "http://pics.example.com/img/x.png", 4},
                      IndexCase{"NonASCIILiteralTakesTheASCIIHost", "http://cafe.example.com/c.png", 7},
                      IndexCase{"SchemeAheadOfALiteral", "ftp://ftp.example.com/f.png", 9},
                      IndexCase{"LiteralWithoutTheScheme", "http://ftp.example.com/f.png", 13},
                      IndexCase{"NormalisedPath", "http://img.example.com/d.png", 10},
                      IndexCase{"PathIsText", "http://x.example.com/a(1)+b.jpg", 14},
                      IndexCase{"PathIsNotAPattern", "http://x.example.com/a1b.jpg", 0},
                      IndexCase{"RegexBehindTheLiterals", "http://img.example.com/other.png", 15},
                      IndexCase{"LongerPath", "http://img.example.com/a.png.bak", 15},
                      IndexCase{"NonASCIIPath", "http://img.example.com/%C3%A9.png", 15},
                      IndexCase{"NoPath", "http://img.example.com", 0},
                      IndexCase{"NoHost", "file:///img.example.com/a.png", 0},
                      IndexCase{"Nobody", "http://nobody.example.com/a.png", 0}),
    [](const ::testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Answers

ns::Ref<ui::Image> testImage() {
  // A 4×3 bitmap with 4 bytes per pixel, every byte 200.
  media::Bitmap b{4, 3, std::vector<uint8_t>(4 * 3 * 4, 200)};
  return ui::Image::imageWithBitmap(b);
}

struct AnswerCase {
  const char* name;
  const char* url;
  // Answers through the builder it is given.
  std::function<void(HYWebViewResponse&)> answer;
  // Expected client events in order.
  std::vector<std::string> events;                // nothing answered when empty
  // Expected Content-Type header; nullopt when none should be sent.
  std::optional<std::string> contentType;
  // Optional body check; null skips it.
  std::function<bool(const std::string& body)> bodyIs;
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class InterceptionAnswers : public InterceptionTest, public ::testing::WithParamInterface<AnswerCase> {};

// Besides the events, each delivered answer must have a Content-Length equal to the body's byte
// count, HTTP/1.1, and the incoming URL without the loop marker.
TEST_P(InterceptionAnswers, CarryTheirHeaders) {
  const auto& c = GetParam();
  HYWebViewProxy::handleRequestsWithHost(std::string("h"), ignore());
  auto client = std::make_shared<RecordingClient>();
  c.answer(*builder(c.url, client));
  EXPECT_EQ(client->events, c.events);
  if (c.events.empty()) return;
  EXPECT_EQ(client->header("Content-Type"), c.contentType);
  EXPECT_EQ(client->header("Content-Length"), std::to_string(client->body.size()));
  EXPECT_EQ(client->response->HTTPVersion(), "HTTP/1.1");
  EXPECT_EQ(client->response->URL()->absoluteString(), c.url);  // without the loop marker
  if (c.bodyIs) {
    EXPECT_TRUE(c.bodyIs(client->body));
  }
}

// Events of a whole 200 answer with the builder's default storage policy.
const std::vector<std::string> kWhole = {"response 200 policy 2", "data", "finish"};
// Checks only the leading bytes of the body, not the whole image.
bool isPNG(const std::string& b) { return b.starts_with("\x89PNG"); }
bool isJPEG(const std::string& b) { return b.starts_with("\xFF\xD8\xFF"); }

// The extension table for plain data is case-sensitive (A.PNG gets no type), while
// respondWithImage lower-cases the extension first. A jpeg is labelled image/jpg, a gif is encoded
// as PNG, and an explicit "image/jpeg" type or a null image delivers nothing. A header set before
// answering keeps its value even under a lower-case name.
INSTANTIATE_TEST_SUITE_P(
    Cases, InterceptionAnswers,
    ::testing::Values(
        AnswerCase{"DataTypedByExtension", "http://h/a.png",
                   [](HYWebViewResponse& r) { r.respondWithData(ns::Data::fromString("pngbytes"), std::nullopt); },
                   kWhole, "image/png", [](const std::string& b) { return b == "pngbytes"; }},
        AnswerCase{"TableIsCaseSensitive", "http://h/A.PNG",
                   [](HYWebViewResponse& r) { r.respondWithData(ns::Data::fromString("x"), std::nullopt); }, kWhole,
                   std::nullopt, nullptr},
        AnswerCase{"UnknownExtensionHasNoType", "http://h/a.bin",
                   [](HYWebViewResponse& r) { r.respondWithData(ns::Data::fromString("x"), std::nullopt); }, kWhole,
                   std::nullopt, nullptr},
        AnswerCase{"ImageLowerCasesTheExtension", "http://h/A.PNG",
                   [](HYWebViewResponse& r) { r.respondWithImage(testImage()); }, kWhole, "image/png", isPNG},
        AnswerCase{"JpegIsLabelledImageJpg", "http://h/a.jpeg",
                   [](HYWebViewResponse& r) { r.respondWithImage(testImage()); }, kWhole, "image/jpg", isJPEG},
        AnswerCase{"GifIsAnsweredAsPNG", "http://h/a.gif", [](HYWebViewResponse& r) { r.respondWithImage(testImage()); },
                   kWhole, "image/png", isPNG},
        AnswerCase{"ImageJpegTypeSendsNothing", "http://h/a.jpg",
                   [](HYWebViewResponse& r) { r.respondWithImage(testImage(), std::string("image/jpeg")); }, {},
                   std::nullopt, nullptr},
        AnswerCase{"NullImageSendsNothing", "http://h/a.png",
                   [](HYWebViewResponse& r) { r.respondWithImage(nullptr); }, {}, std::nullopt, nullptr},
        AnswerCase{"HeaderSetBeforeStays", "http://h/a.png",
                   [](HYWebViewResponse& r) {
                     r.setHeader("content-type", "text/x-mine");
                     r.setHeader("X-Bad", "a\r\nInjected: 1");  // refused
                     r.respondWithText("hello");
                   },
                   kWhole, "text/x-mine", [](const std::string& b) { return b == "hello"; }},
        AnswerCase{"StatusWithText", "http://h/missing.png",
                   [](HYWebViewResponse& r) { r.respondWithStatusCode(404, "Not Found"); },
                   {"response 404 policy 2", "data", "finish"}, "text/plain",
                   [](const std::string& b) { return b == "Not Found"; }},
        AnswerCase{"JSONIsCompact", "http://h/api",
                   [](HYWebViewResponse& r) { r.respondWithJSON(ns::dict({{"a", ns::num(1)}})); }, kWhole,
                   "application/json", [](const std::string& b) { return b == R"({"a":1})"; }},
        AnswerCase{"StoragePolicyAsSet", "http://h/a.html",
                   [](HYWebViewResponse& r) {
                     // Replaces the default storage policy, which the other cases report as 2.
                     r.setCachePolicy(0);
                     r.respondWithHTML("<p>");
                   },
                   {"response 200 policy 0", "data", "finish"}, "text/html", nullptr}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// No handler is registered; a plain object cannot be written as JSON, so the load fails at once
// with code 404 and the full URL, query included, as the error domain, and the reason is logged.
TEST_F(InterceptionTest, AValueJSONCannotCarryFailsTheLoadAtOnce) {
  auto client = std::make_shared<RecordingClient>();
  builder("http://h/data.json?q=1", client)->respondWithJSON(std::make_shared<rt::Object>());
  EXPECT_EQ(client->events, (std::vector<std::string>{"fail 404"}));
  ASSERT_TRUE(client->error);
  EXPECT_EQ(client->error->domain(), "http://h/data.json?q=1");
  EXPECT_TRUE(logged("not a JSON object"));
}

// Answering a gif URL with an image logs that PNG was used instead.
TEST_F(InterceptionTest, AGifAnsweredAsPNGIsLogged) {
  HYWebViewProxy::handleRequestsWithHost(std::string("h"), ignore());
  auto client = std::make_shared<RecordingClient>();
  builder("http://h/a.gif", client)->respondWithImage(testImage());
  EXPECT_TRUE(logged("WebViewProxy: responding with default mimetype image/png"));
}

// Each pipeResponse call is delivered, even the second for the same load: without the flag it
// carries policy 2, and with true it carries policy 0.
TEST_F(InterceptionTest, PipesCarryTheirStoragePolicy) {
  HYWebViewProxy::handleRequestsWithHost(std::string("h"), ignore());
  auto client = std::make_shared<RecordingClient>();
  auto r = builder("http://h/x", client);
  auto response = net::HTTPURLResponse::make(net::URL::URLWithString("http://h/x"), 203, "HTTP/1.1", {});
  r->pipeResponse(response);
  r->pipeResponse(response, true);
  r->pipeData(ns::Data::fromString("piece"));
  r->pipeEnd();
  EXPECT_EQ(client->events,
            (std::vector<std::string>{"response 203 policy 2", "response 203 policy 0", "data", "finish"}));
}

// stopLoading makes the protocol drop its builder and stop it. A second _stopLoading must not
// rerun the callback, and answers or pipes made after stopping reach the client not at all.
TEST_F(InterceptionTest, StoppingRunsTheCallbackOnceAndNothingIsDeliveredAfterIt) {
  HYWebViewProxy::handleRequestsWithHost(std::string("h"), ignore());
  auto client = std::make_shared<RecordingClient>();
  auto protocol = prepare("http://h/a.png", client);
  auto r = protocol->proxyResponse();
  int stops = 0;
  r->handleStopLoadingRequest([&] { stops++; });
  protocol->stopLoading();  // drops the builder and stops it
  EXPECT_FALSE(protocol->proxyResponse());
  EXPECT_TRUE(r->isStopped());
  r->_stopLoading();
  EXPECT_EQ(stops, 1);
  r->respondWithText("late");
  r->pipeData(ns::Data::fromString("late"));
  r->pipeEnd();
  EXPECT_TRUE(client->events.empty());
}

// The client throws inside didReceiveResponse; the builder catches it and fails the load with code
// 404, the URL as domain and no userInfo, and logs the exception's message.
TEST_F(InterceptionTest, AnExceptionWhileAnsweringBecomesA404FailureAndALogLine) {
  HYWebViewProxy::handleRequestsWithHost(std::string("h"), ignore());
  auto client = std::make_shared<RecordingClient>();
  client->throwAtResponse = true;
  builder("http://h/a.png", client)->respondWithText("x");
  ASSERT_EQ(client->events, (std::vector<std::string>{"fail 404"}));
  EXPECT_EQ(client->error->domain(), "http://h/a.png");
  EXPECT_FALSE(client->error->userInfo());
  EXPECT_TRUE(logged("client gone"));
}

// Two threads answer the same builder at once; each answer's three events arrive together, and the
// second answer is delivered as well rather than refused.
TEST_F(InterceptionTest, TwoAnswersFromTwoThreadsNeverInterleave) {
  HYWebViewProxy::handleRequestsWithHost(std::string("h"), ignore());
  auto client = std::make_shared<RecordingClient>();
  auto r = builder("http://h/a.txt", client);
  std::thread a([r] { r->respondWithText("a"); });
  std::thread b([r] { r->respondWithText("b"); });
  a.join();
  b.join();
  EXPECT_EQ(client->events, (std::vector<std::string>{"response 200 policy 2", "data", "finish",
                                                     "response 200 policy 2", "data", "finish"}));
}

}  // namespace
