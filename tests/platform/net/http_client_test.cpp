#include "platform/net/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/foundation/sandbox.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/trace.h"
#include "platform/net/cookies.h"
#include "platform/net/url_protocol.h"
#include "tests/support/case_names.h"
#include "tests/support/temp_home.h"
#include "tests/support/standin.h"

namespace {

using net::HTTPClient;
using net::HTTPFailure;
using support::Answer;
using support::StandIn;

// apiClient sets this Authorization value on every client. The trace test searches for a prefix of
// its encoded part to prove that the credential never reaches a trace line.
constexpr const char* kCredential = "Basic em9sdmFuOmN1c3RvbWVyLWFwcC0x";
constexpr const char* kPath = "/api/customer/lite/common/registerDevice";

// What the callbacks of one request saw.
struct Outcome {
  // The counters let a test assert that exactly one callback ran, not merely that some callback
  // did.
  int successes = 0;
  int failures = 0;
  // allOnMain is ANDed across every call, so a single callback off the main thread makes it false
  // for good.
  bool allOnMain = true;
  bool calledInsideSend = false;
  rt::Id json;
  rt::Ref<HTTPFailure> failure;
  int calls() const { return successes + failures; }
};

// Starts a request through `send` and pumps the main run loop until it has an
// outcome, then a little longer so that a second callback would show.
std::shared_ptr<Outcome> perform(const std::function<void(HTTPClient::Success, HTTPClient::Failure)>& send) {
  // Both callbacks share ownership of the Outcome, so it stays valid whichever of them runs and
  // whenever it runs.
  auto out = std::make_shared<Outcome>();
  send(
      [out](const rt::Id& json) {
        out->successes++;
        out->allOnMain = out->allOnMain && dispatch::RunLoop::isMainThread();
        out->json = json;
      },
      [out](const rt::Ref<HTTPFailure>& failure) {
        out->failures++;
        out->allOnMain = out->allOnMain && dispatch::RunLoop::isMainThread();
        out->failure = failure;
      });
  // This is read right after send returns and before any pumping, so a nonzero count here means a
  // callback ran synchronously inside send. The refusal tests require that this never happens.
  out->calledInsideSend = out->calls() > 0;
  // If the bound runs out, the Outcome is returned with no calls, and the callers' assertions on
  // the counts then fail.
  dispatch::RunLoop::main().runUntil([&] { return out->calls() > 0; }, 10000);
  dispatch::RunLoop::main().runFor(30);
  return out;
}

// Returns "" when there is no failure or the failure has no body, so rows can write "" for both
// cases.
std::string bodyText(const rt::Ref<HTTPFailure>& f) { return f && f->body() ? std::string(f->body()->view()) : ""; }

class HttpClientTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { standIn_ = new StandIn(); }
  static void TearDownTestSuite() {
    delete standIn_;
    standIn_ = nullptr;
  }

  void SetUp() override {
    ns::Sandbox::setHomeForTesting(home_.path());
    ns::Settings::shared().reload();
    ns::Settings::shared().setOverrideForTesting("api.caFile", ns::str(standIn_->caFile()));
    standIn_->resetAnswers();
    standIn_->clearRequests();
  }
  // Undoes SetUp in reverse, so the next test starts with no overrides and with the real home.
  void TearDown() override {
    ns::Settings::shared().clearOverridesForTesting();
    ns::Sandbox::setHomeForTesting(std::nullopt);
  }

  static std::string api(const std::string& pathAndQuery) { return standIn_->apiBase() + pathAndQuery; }

  // A client with the API's Basic credential, and the token when given.
  static rt::Ref<HTTPClient> apiClient(std::optional<std::string> token = std::nullopt) {
    // A token of nullopt is passed straight to setValue, and the no-token test shows that the
    // request then carries no token header.
    auto client = HTTPClient::client();
    client->setValue(kCredential, "Authorization");
    client->setValue(token, "Zolvan-Token");
    return client;
  }

  std::shared_ptr<Outcome> get(const rt::Ref<HTTPClient>& client, const std::string& url) {
    return perform([&](auto s, auto f) { client->GET(url, std::move(s), std::move(f)); });
  }

  static StandIn* standIn_;
  // A fresh temporary directory for each test, which SetUp installs as the home.
  TempDir home_{"zolvan-http"};
};

StandIn* HttpClientTest::standIn_ = nullptr;

// ---------------------------------------------------------------------------
// Success

TEST_F(HttpClientTest, GetSendsTheHeadersExactlyAndHandsOverTheParsedAnswer) {
  // The literal "(null)" in the query must reach the server unchanged; the target is compared byte
  // for byte below.
  auto out = get(apiClient("tok-1"), api(std::string(kPath) + "?channelId=(null)&protocolVersion=1&requestFrom=IOS"));
  ASSERT_EQ(out->successes, 1);
  EXPECT_EQ(out->failures, 0);
  EXPECT_TRUE(out->allOnMain);
  // The success arrives later on the main run loop, not during the GET call.
  EXPECT_FALSE(out->calledInsideSend);
  auto status = ns::as<ns::Dictionary>(ns::as<ns::Dictionary>(out->json)->objectForKey("response_status"));
  ASSERT_TRUE(status);
  EXPECT_EQ(ns::as<ns::Number>(status->objectForKey("success"))->intValue(), 1);

  auto received = standIn_->requestsTo(kPath);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_EQ(received[0].target, std::string(kPath) + "?channelId=(null)&protocolVersion=1&requestFrom=IOS");
  EXPECT_EQ(received[0].header("Authorization"), kCredential);
  // A count of one shows that the client's Authorization value is sent once and not repeated.
  EXPECT_EQ(received[0].headerCount("Authorization"), 1u);
  EXPECT_EQ(received[0].header("Zolvan-Token"), "tok-1");
  EXPECT_TRUE(received[0].body.empty());
}

TEST_F(HttpClientTest, NoTokenMeansNoTokenHeaderAtAll) {
  auto client = apiClient("tok-1");
  // The header was set as "Zolvan-Token" and is removed here in lower case. The second request
  // comes from a client that was never given a token; neither request may carry the header.
  client->setValue(std::nullopt, "zolvan-token");  // names compare without case
  get(client, api(kPath));
  get(apiClient(), api(kPath));
  auto received = standIn_->requestsTo(kPath);
  ASSERT_EQ(received.size(), 2u);
  for (const auto& r : received) {
    EXPECT_EQ(r.headerCount("Zolvan-Token"), 0u);
    EXPECT_EQ(r.header("Authorization"), kCredential);
  }
}

TEST_F(HttpClientTest, PostSendsTheParametersFormEncoded) {
  // The value holds "=", braces, ";", "&", a blank and multibyte text. The expected body below
  // escapes each of them, with bytes as upper-case hex, and keeps the keys in the order given.
  auto params = ns::dict({{"pay_type", ns::num(1)}, {"m_result", ns::str("resultStatus={9000};memo={a&b=c};result={中 文}")}});
  const std::string path = "/api/customer/lite/user/payment/alipay/returnUrlFromMobile";
  auto client = apiClient("tok-2");
  client->setTimeoutInterval(10);
  auto out = perform([&](auto s, auto f) { client->POST(api(path), params, std::move(s), std::move(f)); });
  ASSERT_EQ(out->successes, 1);
  auto received = standIn_->requestsTo(path);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(received[0].body,
            "pay_type=1&m_result=resultStatus%3D%7B9000%7D%3Bmemo%3D%7Ba%26b%3Dc%7D%3Bresult%3D%7B%E4%B8%AD%20%E6%96%87%7D");
  EXPECT_EQ(received[0].header("Zolvan-Token"), "tok-2");
}

// A null or empty dictionary gives "". true becomes 1 and null an empty value. A nested dictionary
// turns into d[k] keys and an array into repeated l[] keys, with the brackets escaped. The
// unreserved characters stay as they are.
TEST(HttpClientForm, EncodesNamesValuesAndNestedContainers) {
  struct Case {
    rt::Ref<ns::Dictionary> params;
    std::string expected;
  };
  const Case cases[] = {
      {nullptr, ""},
      {ns::Dictionary::make(), ""},
      {ns::dict({{"a b", ns::str("x+y/z")}}), "a%20b=x%2By%2Fz"},
      {ns::dict({{"n", ns::num(2.5)}, {"t", ns::boolean(true)}, {"e", ns::str("")}}), "n=2.5&t=1&e="},
      {ns::dict({{"null", ns::Null::null()}}), "null="},
      {ns::dict({{"d", ns::dict({{"k", ns::str("v")}, {"i", ns::num(3)}})}}), "d%5Bk%5D=v&d%5Bi%5D=3"},
      {ns::dict({{"l", ns::array({ns::str("1"), ns::str("2")})}}), "l%5B%5D=1&l%5B%5D=2"},
      {ns::dict({{"safe", ns::str("AZaz09-._~")}}), "safe=AZaz09-._~"},
  };
  for (const auto& c : cases) EXPECT_EQ(HTTPClient::formEncode(c.params), c.expected);
}

// Type names compare without regard to case, and parameters and surrounding blanks are ignored.
// Only the three exact types pass: suffixed types, jsonp, a bare "json", and a JSON type placed
// after a parameter are all refused.
TEST(HttpClientContentType, AcceptsTheThreeJsonTypesOnly) {
  struct Case {
    const char* type;
    bool ok;
  };
  const Case cases[] = {
      {"application/json", true},         {"text/json", true},
      {"text/javascript", true},          {"Application/JSON", true},
      {"application/json; charset=utf-8", true}, {" text/json ;charset=UTF-8", true},
      {"text/html", false},               {"application/jsonp", false},
      {"application/problem+json", false}, {"", false},
      {"json", false},                    {"text/plain; application/json", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HTTPClient::isAcceptableContentType(c.type), c.ok) << c.type;
}

TEST_F(HttpClientTest, ContentTypeWithParametersAndOtherCaseSucceeds) {
  Answer a = Answer::success();
  a.contentType = "Text/JavaScript; charset=utf-8";
  standIn_->setAnswer(kPath, a);
  auto out = get(apiClient(), api(kPath));
  EXPECT_EQ(out->successes, 1);
  EXPECT_EQ(out->failures, 0);
}

// ---------------------------------------------------------------------------
// Failures the server causes

struct ServerFailureCase {
  const char* name;
  std::function<Answer(const StandIn&)> answer;
  std::string domain;
  int64_t code;
  int64_t status;
  std::string body;  // "" when the failure carries no body
};
void PrintTo(const ServerFailureCase& c, std::ostream* os) { *os << c.name; }

class HttpClientServerFailure : public HttpClientTest, public testing::WithParamInterface<ServerFailureCase> {};

TEST_P(HttpClientServerFailure, ReachesTheFailureCallbackWithStatusAndBody) {
  const auto& c = GetParam();
  standIn_->setAnswer(kPath, c.answer(*standIn_));
  auto out = get(apiClient("tok"), api(kPath));
  ASSERT_EQ(out->failures, 1) << c.name;
  EXPECT_EQ(out->successes, 0);
  EXPECT_TRUE(out->allOnMain);
  ASSERT_TRUE(out->failure && out->failure->error());
  EXPECT_EQ(out->failure->error()->domain(), c.domain) << c.name;
  EXPECT_EQ(out->failure->error()->code(), c.code) << c.name;
  EXPECT_EQ(out->failure->statusCode(), c.status) << c.name;
  EXPECT_EQ(bodyText(out->failure), c.body) << c.name;
  // Only a failure with an HTTP status carries a response object, and its status must match.
  if (c.status) {
    ASSERT_TRUE(out->failure->response());
    EXPECT_EQ(out->failure->response()->statusCode(), c.status);
  }
  // The description names the status but never the body.
  if (!c.body.empty()) {
    EXPECT_EQ(out->failure->description().find(c.body), std::string::npos);
  }
}

// A non-2xx status gives BadServerResponse and keeps both the status and the body. A wrong or
// missing content type gives CannotDecodeContentData even on 200. A body that does not parse, or
// that is a bare string or empty, gives the JSON corrupt-read error. A connection closed early
// gives NetworkConnectionLost with status 0.
INSTANTIATE_TEST_SUITE_P(
    Matrix, HttpClientServerFailure,
    testing::Values(
        ServerFailureCase{"500 with a JSON body", [](const StandIn&) { return Answer::serverError(R"({"msg":"boom"})"); },
                          "NSURLErrorDomain", net::kURLErrorBadServerResponse, 500, R"({"msg":"boom"})"},
        ServerFailureCase{"404", [](const StandIn&) { return Answer::json(404, R"({"msg":"gone"})"); },
                          "NSURLErrorDomain", net::kURLErrorBadServerResponse, 404, R"({"msg":"gone"})"},
        ServerFailureCase{"200 as text/html", [](const StandIn&) { return Answer::wrongContentType(); },
                          "NSURLErrorDomain", net::kURLErrorCannotDecodeContentData, 200,
                          "<html><body>maintenance</body></html>"},
        ServerFailureCase{"200 without a content type",
                          [](const StandIn&) {
                            // Starts from the normal success and only blanks its content type, so
                            // the body alone cannot be the cause of the failure.
                            Answer a = Answer::success();
                            a.contentType = "";
                            return a;
                          },
                          "NSURLErrorDomain", net::kURLErrorCannotDecodeContentData, 200,
                          R"({"response_status":{"message":"OK","success":1}})"},
        ServerFailureCase{"invalid JSON", [](const StandIn&) { return Answer::invalidJson(); },
                          ns::JSON::kErrorDomain, ns::JSON::kReadCorruptError, 200,
                          "{\"response_status\": {\"success\": 1,"},
        ServerFailureCase{"a JSON fragment", [](const StandIn&) { return Answer::json(200, "\"just text\""); },
                          ns::JSON::kErrorDomain, ns::JSON::kReadCorruptError, 200, "\"just text\""},
        ServerFailureCase{"an empty body", [](const StandIn&) { return Answer::json(200, ""); }, ns::JSON::kErrorDomain,
                          ns::JSON::kReadCorruptError, 200, ""},
        ServerFailureCase{"connection closed before the body", [](const StandIn&) { return Answer::closed(); },
                          "NSURLErrorDomain", net::kURLErrorNetworkConnectionLost, 0, ""}),
    zolvan_test::ByName());

TEST_F(HttpClientTest, RedirectsAreNotFollowed) {
  // The redirect points at the stand-in's other server: if it were
  // followed, the credential and the token would arrive there.
  Answer a = Answer::json(302, "{}");
  a.headers = {{"Location", "http://" + standIn_->webAppHost() + "/leak"}};
  standIn_->setAnswer(kPath, a);
  auto out = get(apiClient("tok-3"), api(kPath));
  ASSERT_EQ(out->failures, 1);
  EXPECT_EQ(out->failure->statusCode(), 302);
  EXPECT_EQ(out->failure->error()->code(), net::kURLErrorBadServerResponse);
  // Pumps a little longer, so a follow-up request, if one were made, would have time to arrive
  // before the check.
  dispatch::RunLoop::main().runFor(50);
  EXPECT_TRUE(standIn_->requestsTo("/leak").empty());
}

TEST_F(HttpClientTest, TimeOutComesFromTheSettingAndFails) {
  ns::Settings::shared().setOverrideForTesting("http.timeoutSeconds", ns::num(0.3));
  auto client = apiClient();
  EXPECT_DOUBLE_EQ(client->timeoutInterval(), 0.3);
  standIn_->setAnswer(kPath, Answer::slow(5000));
  auto out = get(client, api(kPath));
  ASSERT_EQ(out->failures, 1);
  EXPECT_EQ(out->failure->error()->code(), net::kURLErrorTimedOut);
  EXPECT_EQ(out->failure->statusCode(), 0);
}

TEST_F(HttpClientTest, PerRequestTimeOutOverridesTheDefault) {
  auto client = apiClient();
  client->setTimeoutInterval(0.3);
  standIn_->setAnswer(kPath, Answer::slow(5000));
  auto out = perform([&](auto s, auto f) { client->POST(api(kPath), ns::Dictionary::make(), s, f); });
  ASSERT_EQ(out->failures, 1);
  EXPECT_EQ(out->failure->error()->code(), net::kURLErrorTimedOut);
  // A negative value switches the client back to the default of 60 instead of being kept as a
  // time-out.
  client->setTimeoutInterval(-1);  // not a time-out: back to the default
  EXPECT_DOUBLE_EQ(client->timeoutInterval(), 60);
}

TEST_F(HttpClientTest, ClosedPortFailsToConnect) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in addr lets the kernel choose a free port, and getsockname then reads which port it
  // was.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);  // bound, never listened: nothing answers on it
  // Nothing listens on the port, so the connection fails before any exchange, and the failure
  // carries neither a response nor a body.
  auto out = get(apiClient(), "https://127.0.0.1:" + std::to_string(port) + kPath);
  ASSERT_EQ(out->failures, 1);
  EXPECT_EQ(out->failure->error()->code(), net::kURLErrorCannotConnectToHost);
  EXPECT_FALSE(out->failure->response());
  EXPECT_FALSE(out->failure->body());
}

TEST_F(HttpClientTest, UntrustedCertificateFails) {
  ns::Settings::shared().setOverrideForTesting("api.caFile", nullptr);  // system store: our CA is unknown
  auto out = get(apiClient("tok"), api(kPath));
  ASSERT_EQ(out->failures, 1);
  EXPECT_EQ(out->failure->error()->code(), net::kURLErrorServerCertificateUntrusted);
  EXPECT_TRUE(standIn_->requestsTo(kPath).empty());
}

// Takes every request it is asked about and answers with a JSON body of its
// own: a request that reached it would succeed with {"intercepted":1}.
class TakesEverything final : public net::URLProtocol {
  RT_CLASS(TakesEverything, net::URLProtocol)
 public:
  // Counts every canInitWithRequest call. It is atomic, so the test thread can read it without a
  // data race whichever thread made the calls.
  static inline std::atomic<int> asked{0};
  static bool canInitWithRequest(const rt::Ref<net::URLRequest>&) {
    asked++;
    return true;
  }
  void startLoading() override {
    auto headers = net::HeaderFields();
    headers.set("Content-Type", "application/json");
    auto c = client();
    // Holds the client's lock while it delivers the response, the data and the finish.
    std::lock_guard lock(c->lock());
    c->didReceiveResponse(*this, net::HTTPURLResponse::make(request()->URL(), 200, "HTTP/1.1", headers),
                          net::URLCacheStoragePolicy::NotAllowed);
    c->didLoadData(*this, ns::Data::fromString(R"({"intercepted":1})"));
    c->didFinishLoading(*this);
  }
};

// Registers a protocol that would intercept every request. asked staying 0 shows the client never
// consults registered protocols. The store keeps only "session", which shows that cookies are
// neither sent nor taken from the answer's Set-Cookie.
TEST_F(HttpClientTest, GoesPastInterceptionAndSendsNoCookieNorUserAgentAndStoresNone) {
  auto store = net::HTTPCookieStorage::sharedHTTPCookieStorage();
  store->removeAllCookies();
  auto url = net::URL::URLWithString(api(kPath));
  ASSERT_TRUE(store->setCookieFromHeaderLine("session=s-1", *url));
  Answer a = Answer::success();
  a.headers = {{"Set-Cookie", "fromapi=1"}};
  standIn_->setAnswer(kPath, a);
  TakesEverything::asked = 0;
  net::URLProtocol::registerClass<TakesEverything>();
  auto out = get(apiClient("tok"), api(kPath));
  // Unregisters right after the load, so the protocol cannot affect later tests.
  net::URLProtocol::unregisterClass<TakesEverything>();

  ASSERT_EQ(out->successes, 1);
  EXPECT_TRUE(ns::as<ns::Dictionary>(out->json)->objectForKey("response_status"));  // the API's answer
  EXPECT_EQ(TakesEverything::asked.load(), 0);
  auto received = standIn_->requestsTo(kPath);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].headerCount("Cookie"), 0u);
  EXPECT_EQ(received[0].headerCount("User-Agent"), 0u);
  std::vector<std::string> names;
  for (const auto& cookie : store->cookiesForURL(*url)) names.push_back(cookie.name);
  EXPECT_EQ(names, std::vector<std::string>{"session"});
  store->removeAllCookies();
}

// ---------------------------------------------------------------------------
// Requests refused before they are sent

struct RefusalCase {
  const char* name;
  // header and value are applied only when header is non-empty, and code is the URL error both GET
  // and POST must report.
  std::string url;  // a path under the API base when it begins with "/"; else as it stands
  std::string header, value;
  int64_t code;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class HttpClientRefusal : public HttpClientTest, public testing::WithParamInterface<RefusalCase> {};

TEST_P(HttpClientRefusal, FailsLaterOnTheMainThreadAndSendsNothing) {
  const auto& c = GetParam();
  auto client = apiClient("tok");
  if (!c.header.empty()) client->setValue(c.value, c.header);
  // Applies the rule stated in RefusalCase: a leading "/" means a path under the API base.
  std::string url = !c.url.empty() && c.url.front() == '/' ? api(c.url) : c.url;
  // Each row runs once as GET and once as POST, and both must be refused in the same way.
  for (bool post : {false, true}) {
    auto out = perform([&](auto s, auto f) {
      if (post)
        client->POST(url, ns::Dictionary::make(), s, f);
      else
        client->GET(url, s, f);
    });
    // Even a refusal is delivered later on the main thread, never during the call itself.
    EXPECT_FALSE(out->calledInsideSend) << c.name;
    ASSERT_EQ(out->failures, 1) << c.name;
    EXPECT_EQ(out->successes, 0);
    EXPECT_TRUE(out->allOnMain);
    EXPECT_EQ(out->failure->error()->code(), c.code) << c.name;
  }
  EXPECT_TRUE(standIn_->requests().empty()) << c.name;
}

// A CR, LF or NUL in a value, or a blank in a field name, gives kURLErrorUnknown. A malformed or
// relative URL gives BadURL, and a file URL gives UnsupportedURL.
INSTANTIATE_TEST_SUITE_P(
    Matrix, HttpClientRefusal,
    testing::Values(RefusalCase{"CR in the token", kPath, "Zolvan-Token", "a\rInjected: 1", net::kURLErrorUnknown},
                    RefusalCase{"LF in the token", kPath, "Zolvan-Token", "a\nInjected: 1", net::kURLErrorUnknown},
                    RefusalCase{"CRLF in another field", kPath, "X-Other", "v\r\n", net::kURLErrorUnknown},
                    RefusalCase{"NUL in a value", kPath, "X-Other", std::string("a\0b", 3), net::kURLErrorUnknown},
                    RefusalCase{"a field name with a blank", kPath, "Bad Name", "v", net::kURLErrorUnknown},
                    RefusalCase{"a URL with a blank", "https://exa mple.com/x", "", "", net::kURLErrorBadURL},
                    RefusalCase{"non-ASCII in the URL", "/api/\xE4\xB8\xAD", "", "", net::kURLErrorBadURL},
                    RefusalCase{"an empty URL", "", "", "", net::kURLErrorBadURL},
                    RefusalCase{"no host", "https:///api/x", "", "", net::kURLErrorBadURL},
                    RefusalCase{"a file URL", "file:///etc/passwd", "", "", net::kURLErrorUnsupportedURL},
                    RefusalCase{"a relative URL", "api/x", "", "", net::kURLErrorBadURL}),
    zolvan_test::ByName());

// ---------------------------------------------------------------------------
// Exactly once, concurrently, and the trace

TEST_F(HttpClientTest, ManyConcurrentRequestsEachCompleteExactlyOnce) {
  standIn_->setAnswer("/v4/saveaddr", Answer::serverError());
  std::vector<std::shared_ptr<Outcome>> outcomes;
  const char* paths[] = {kPath, "/v4/saveaddr", "/no/such/path", kPath};
  auto client = apiClient("tok");
  for (int i = 0; i < 24; ++i) {
    auto out = std::make_shared<Outcome>();
    outcomes.push_back(out);
    client->GET(
        api(paths[i % 4]),
        [out](const rt::Id&) {
          out->successes++;
          out->allOnMain = out->allOnMain && dispatch::RunLoop::isMainThread();
        },
        [out](const rt::Ref<HTTPFailure>&) {
          out->failures++;
          out->allOnMain = out->allOnMain && dispatch::RunLoop::isMainThread();
        });
  }
  // Dropping the client before pumping shows that requests in flight still complete without it.
  client.reset();  // requests outlive the client object
  auto allDone = [&] {
    for (auto& o : outcomes)
      if (o->calls() == 0) return false;
    return true;
  };
  // runUntil's result is asserted, so a request that never completes fails the test here instead
  // of hanging it.
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil(allDone, 10000));
  dispatch::RunLoop::main().runFor(30);
  for (size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(outcomes[i]->calls(), 1) << i;
    EXPECT_TRUE(outcomes[i]->allOnMain);
    EXPECT_EQ(outcomes[i]->successes, i % 4 == 0 || i % 4 == 3 ? 1 : 0) << i;
  }
}

// The token appears in both the query and a header, the body appears in a 500 answer, and the
// value appears in a POST form. A token containing a newline triggers a refusal, which must be
// traced as "refused".
TEST_F(HttpClientTest, TraceShowsMethodAndPathButNeverQueryHeadersOrBodies) {
  ns::Trace::Capture trace;
  const std::string token = "secret-token-5d1e";
  standIn_->setAnswer(kPath, Answer::serverError(R"({"msg":"body-text-9c2"})"));
  get(apiClient(token), api(std::string(kPath) + "?channelId=chan-77a1&token=" + token));
  auto params = ns::dict({{"m_result", ns::str("form-value-31f")}});
  auto client = apiClient(token);
  perform([&](auto s, auto f) { client->POST(api("/api/payment/unionpay/validateApp"), params, s, f); });
  auto bad = apiClient("x\ny");
  get(bad, api(kPath));

  EXPECT_TRUE(trace.contains(std::string("api GET ") + kPath));
  EXPECT_TRUE(trace.contains("api POST /api/payment/unionpay/validateApp"));
  EXPECT_TRUE(trace.contains("api GET refused"));
  for (const auto& line : trace.lines()) {
    // "?" is in the list so that no line shows any query string at all, not just the known secret
    // values.
    for (const char* secret : {"secret-token", "chan-77a1", "body-text", "form-value", "em9sdmFu", "?"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

}  // namespace

// Pairs with the RT_CLASS declaration in TakesEverything. It can name the class from outside the
// anonymous namespace because it is in the same translation unit.
RT_DEFINE_CLASS_PLAIN(TakesEverything)
