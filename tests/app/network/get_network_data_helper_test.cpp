// The API helper against the loopback stand-in: the two headers, the
// success and failure matrix, and the refusals before anything is sent.
#include "app/network/GetNetWorkDataHelper.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/foundation/sandbox.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/user_defaults.h"
#include "tests/support/case_names.h"
#include "tests/support/temp_home.h"
#include "tests/support/standin.h"

namespace {

using net::HTTPFailure;
using support::Answer;
using support::StandIn;

// The helper is expected to send this value after "Basic " in the Authorization header.
constexpr const char* kCredential = "dGSckE3tmGmhhsO4x1HvitV8KFJv";  // 28 base64 characters
// The path on standIn that the tests answer, and also the path in RawServer's URL.
constexpr const char* kPath = "/api/customer/lite/common/registerDevice";

// Tallies what the helper's two closures report, so a test can see a double callback, a callback
// off the main thread or one made before the helper returned.
struct Outcome {
  int successes = 0;
  int failures = 0;
  // Stays true only if every callback so far ran on the main thread.
  bool allOnMain = true;
  // True when a callback had run before the helper call returned.
  bool calledInsideCall = false;
  rt::Id json;
  rt::Ref<HTTPFailure> failure;
  int calls() const { return successes + failures; }
};

// The three helper entry points; opName gives their names for failure messages.
enum class Op { Get, GetTwo, Post };
const char* opName(Op op) { return op == Op::Get ? "get" : op == Op::GetTwo ? "getTwo" : "post"; }

// Runs one helper call and pumps the main run loop until it has an outcome,
// then a little longer so that a second callback would show.
std::shared_ptr<Outcome> call(Op op, const std::string& url, const GetNetWorkDataHelper::Token& token,
                              const rt::Ref<ns::Dictionary>& params = nullptr) {
  // Both closures capture the shared Outcome by value, so the tally stays alive for however long
  // the helper keeps them.
  auto out = std::make_shared<Outcome>();
  GetNetWorkDataHelper::Success success = [out](const rt::Id& json) {
    out->successes++;
    out->allOnMain = out->allOnMain && dispatch::RunLoop::isMainThread();
    out->json = json;
  };
  GetNetWorkDataHelper::Failure failure = [out](const rt::Ref<HTTPFailure>& f) {
    out->failures++;
    out->allOnMain = out->allOnMain && dispatch::RunLoop::isMainThread();
    out->failure = f;
  };
  switch (op) {
    case Op::Get: GetNetWorkDataHelper::get(url, token, success, failure); break;
    case Op::GetTwo: GetNetWorkDataHelper::getTwo(url, token, success, failure); break;
    // Only post takes params; get and getTwo are given the URL and the token alone.
    case Op::Post: GetNetWorkDataHelper::post(url, token, params, success, failure); break;
  }
  // Read right after the helper returns and before any pumping, so a nonzero count means a closure
  // ran synchronously inside the call.
  out->calledInsideCall = out->calls() > 0;
  // Pumps until the first callback or until the limit of 10000 runs out. runFor(30) then keeps the
  // loop turning, so that a second callback would raise the count to 2.
  dispatch::RunLoop::main().runUntil([&] { return out->calls() > 0; }, 10000);
  dispatch::RunLoop::main().runFor(30);
  return out;
}

// Empty when there is no failure or the failure has no body, so cases without an HTTP answer can
// expect "".
std::string bodyText(const rt::Ref<HTTPFailure>& f) { return f && f->body() ? std::string(f->body()->view()) : ""; }

// Binds an ephemeral loopback port, reads its number and closes the socket, so a connection to it
// finds no listener. It gives port 1 when the bind fails.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 1;
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);  // bound, never listened on: nothing answers there
  // getsockname fills the port in network byte order.
  return ntohs(addr.sin_port);
}

// One StandIn serves the whole suite and is started once. Each test still gets its own home
// directory, fresh user defaults, settings that point the helper at standIn's CA, base and
// credential, and cleared answers and requests.
class ApiHelperTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { standIn_ = std::make_unique<StandIn>(); }
  static void TearDownTestSuite() { standIn_.reset(); }

  void SetUp() override {
    ns::Sandbox::setHomeForTesting(home_.path());
    ns::UserDefaults::resetStandardForTesting();
    auto& settings = ns::Settings::shared();
    settings.reload();
    // The helper verifies the TLS certificate against this CA file; the certificate test removes
    // it to see the failure.
    settings.setOverrideForTesting("api.caFile", ns::str(standIn_->caFile()));
    settings.setOverrideForTesting("api.base", ns::str(standIn_->apiBase()));
    settings.setOverrideForTesting("api.basicCredential", ns::str(kCredential));
    standIn_->resetAnswers();
    standIn_->clearRequests();
  }
  void TearDown() override {
    // Undoes every override so that the next test starts from the settings SetUp gives it.
    ns::Settings::shared().clearOverridesForTesting();
    ns::UserDefaults::resetStandardForTesting();
    ns::Sandbox::setHomeForTesting(std::nullopt);
  }

  // Prefixes the helper's API base, which SetUp points at standIn.
  static std::string api(const std::string& pathAndQuery) { return GetNetWorkDataHelper::apiBase() + pathAndQuery; }

  static std::unique_ptr<StandIn> standIn_;
  // A new temporary directory for each test, used as the home in SetUp.
  TempDir home_{"zolvan-apihelper"};
};

std::unique_ptr<StandIn> ApiHelperTest::standIn_;

// ---------------------------------------------------------------------------
// Headers and success

TEST_F(ApiHelperTest, EachOperationSendsTheCredentialAndTheTokenAndHandsOverTheParsedAnswer) {
  standIn_->setAnswer(kPath, Answer::success(R"({"chargeNo":"C-1"})"));
  // The query holds a percent-encoded blank; it must reach the server byte for byte.
  const std::string target = std::string(kPath) + "?channelId=ch%201&requestFrom=IOS";
  for (Op op : {Op::Get, Op::GetTwo, Op::Post}) {
    standIn_->clearRequests();
    // The same params go to every operation, but only post sends them as a form body.
    auto out = call(op, api(target), std::string("user-token-1"), ns::dict({{"a", ns::str("b c")}}));
    ASSERT_EQ(out->successes, 1) << opName(op);
    EXPECT_EQ(out->failures, 0);
    EXPECT_TRUE(out->allOnMain);
    // Success is reported later on the main run loop, never inside the call.
    EXPECT_FALSE(out->calledInsideCall);
    auto answer = ns::as<ns::Dictionary>(out->json);
    ASSERT_TRUE(answer);
    EXPECT_EQ(ns::textOf(answer->objectForKey("chargeNo")), "C-1");

    auto received = standIn_->requestsTo(kPath);
    ASSERT_EQ(received.size(), 1u) << opName(op);
    EXPECT_EQ(received[0].method, op == Op::Post ? "POST" : "GET");
    EXPECT_EQ(received[0].target, target);  // the query travels as given
    EXPECT_EQ(received[0].header("Authorization"), std::string("Basic ") + kCredential);
    // A count of 1 means the header is set, not added a second time.
    EXPECT_EQ(received[0].headerCount("Authorization"), 1u);
    EXPECT_EQ(received[0].header("Zolvan-Token"), "user-token-1");
    EXPECT_EQ(received[0].headerCount("Zolvan-Token"), 1u);
    if (op == Op::Post) {
      EXPECT_EQ(received[0].header("Content-Type"), "application/x-www-form-urlencoded");
      // The form encoding writes a blank as %20, not as "+".
      EXPECT_EQ(received[0].body, "a=b%20c");
    }
  }
}

// A nullopt token leaves out the token header, while the Basic credential is still sent.
TEST_F(ApiHelperTest, WithoutATokenThereIsNoTokenHeaderAtAll) {
  for (Op op : {Op::Get, Op::GetTwo, Op::Post}) {
    standIn_->clearRequests();
    auto out = call(op, api(kPath), std::nullopt, ns::Dictionary::make());
    EXPECT_EQ(out->successes, 1) << opName(op);
    auto received = standIn_->requestsTo(kPath);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].headerCount("Zolvan-Token"), 0u) << opName(op);
    EXPECT_EQ(received[0].header("Authorization"), std::string("Basic ") + kCredential);
  }
}

// Accepts one plain HTTP connection, keeps the request's head exactly as it
// arrived and answers a JSON success. (The stand-in's server drops header
// fields with an empty value, so it cannot show an empty token header.)
class RawServer {
 public:
  // Binds an ephemeral loopback port and listens with a backlog of one. It serves a single
  // connection on its own thread, which reads the request head up to the blank line, answers a
  // fixed JSON success and keeps the head for head(). The request body is never read.
  RawServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 1);
    thread_ = std::thread([this] {
      int c = ::accept(fd_, nullptr, nullptr);
      // accept fails when the destructor shuts the listening socket before any client connected;
      // the thread then ends without an answer.
      if (c < 0) return;
      std::string head;
      char buf[1024];
      // Reads until the CRLF CRLF that ends the head, stopping early when the peer closes or recv
      // fails.
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      const std::string body = R"({"response_status":{"success":1}})";
      // Content-Length and Connection: close let the client read the whole body and then see the
      // connection end.
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
      ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(c);
      // The head is stored under the mutex because head() reads it from the test thread.
      std::lock_guard lock(mutex_);
      head_ = head;
    });
  }
  ~RawServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + kPath; }
  std::string head() const {
    std::lock_guard lock(mutex_);
    return head_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string head_;
};

// Reads the raw head, lowercased so that header names match in any case. An Authorization field
// must be there, and nothing named zolvan-token may appear, not even with an empty value. Only get
// and post are checked here.
TEST_F(ApiHelperTest, WithoutATokenNoEmptyTokenFieldIsSentEither) {
  for (Op op : {Op::Get, Op::Post}) {
    RawServer server;
    auto out = call(op, server.url(), std::nullopt, ns::Dictionary::make());
    EXPECT_EQ(out->successes, 1) << opName(op);
    std::string head = server.head();
    for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE(head.find("\r\nauthorization: basic "), std::string::npos) << head;
    EXPECT_EQ(head.find("zolvan-token"), std::string::npos) << head;
  }
}

// An empty token, unlike nullopt, is sent as a field with an empty value.
TEST_F(ApiHelperTest, AnEmptyTokenIsSentAsAnEmptyField) {
  for (Op op : {Op::Get, Op::Post}) {
    RawServer server;
    auto out = call(op, server.url(), std::string(), ns::Dictionary::make());
    EXPECT_EQ(out->successes, 1) << opName(op);
    std::string head = server.head();
    for (auto& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    size_t at = head.find("\r\nzolvan-token:");
    ASSERT_NE(at, std::string::npos) << head;
    // at + 2 skips the CRLF in front of the field name, so the field runs up to the next CRLF.
    size_t end = head.find("\r\n", at + 2);
    std::string field = head.substr(at + 2, end - at - 2);
    // Trims trailing blanks, so both "zolvan-token:" and "zolvan-token: " count as an empty field.
    field.erase(field.find_last_not_of(' ') + 1);
    EXPECT_EQ(field, "zolvan-token:") << head;
  }
}

// userToken returns the "token" user default only when it is text. Nothing stored and a number
// both give nullopt.
TEST_F(ApiHelperTest, UserTokenIsTheStoredTextOnly) {
  auto defaults = ns::UserDefaults::standard();
  EXPECT_EQ(GetNetWorkDataHelper::userToken(), std::nullopt);
  defaults->setObject(ns::str("t-9"), "token");
  EXPECT_EQ(GetNetWorkDataHelper::userToken(), "t-9");
  defaults->setObject(ns::num(42), "token");
  EXPECT_EQ(GetNetWorkDataHelper::userToken(), std::nullopt);
}

// ---------------------------------------------------------------------------
// Failures the server or the network cause

struct FailureCase {
  const char* name;
  std::function<Answer(const StandIn&)> answer;  // none: the URL points at a closed port
  int64_t code;
  int64_t status;
  std::string body;
};
// Makes gtest print a case by its name instead of its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ApiHelperFailure : public ApiHelperTest, public testing::WithParamInterface<FailureCase> {};

// For every case, both get and post reach the failure closure exactly once, on the main thread,
// after the call returned, and never the success closure.
TEST_P(ApiHelperFailure, ReachesTheFailureClosureOnceWithTheErrorAndTheBody) {
  const auto& c = GetParam();
  // Short time-outs so that the slow answer times out quickly; the other cases
  // keep time for a TLS handshake on a busy machine.
  const double timeout = std::string(c.name) == "time-out" ? 0.3 : 10;
  // Both time-outs are set, because post uses its own setting, as
  // PostTimesOutAfterThePostTimeOutNotTheDefault shows.
  ns::Settings::shared().setOverrideForTesting("http.timeoutSeconds", ns::num(timeout));
  ns::Settings::shared().setOverrideForTesting("http.postTimeoutSeconds", ns::num(timeout));
  std::string url = api(kPath);
  if (c.answer)
    standIn_->setAnswer(kPath, c.answer(*standIn_));
  else
    url = "https://127.0.0.1:" + std::to_string(closedPort()) + kPath;
  for (Op op : {Op::Get, Op::Post}) {
    auto out = call(op, url, std::string("tok"), ns::Dictionary::make());
    ASSERT_EQ(out->failures, 1) << c.name << " " << opName(op);
    EXPECT_EQ(out->successes, 0);
    EXPECT_TRUE(out->allOnMain);
    EXPECT_FALSE(out->calledInsideCall);
    ASSERT_TRUE(out->failure && out->failure->error());
    EXPECT_EQ(out->failure->error()->code(), c.code) << c.name << " " << opName(op);
    EXPECT_EQ(out->failure->statusCode(), c.status) << c.name;
    EXPECT_EQ(bodyText(out->failure), c.body) << c.name;
  }
}

// A 500 keeps its JSON body and a 200 labelled text/html keeps its page. Invalid JSON gives the
// JSON reader's own error code with status 200. The time-out, the lost connection and the closed
// port have no status and no body.
INSTANTIATE_TEST_SUITE_P(
    Matrix, ApiHelperFailure,
    testing::Values(
        FailureCase{"500 with a JSON body", [](const StandIn&) { return Answer::serverError(R"({"msg":"down"})"); },
                    net::kURLErrorBadServerResponse, 500, R"({"msg":"down"})"},
        FailureCase{"200 labelled text/html", [](const StandIn&) { return Answer::wrongContentType(); },
                    net::kURLErrorCannotDecodeContentData, 200, "<html><body>maintenance</body></html>"},
        FailureCase{"invalid JSON", [](const StandIn&) { return Answer::invalidJson(); }, ns::JSON::kReadCorruptError,
                    200, "{\"response_status\": {\"success\": 1,"},
        FailureCase{"time-out", [](const StandIn&) { return Answer::slow(3000); }, net::kURLErrorTimedOut, 0, ""},
        FailureCase{"connection closed before the body", [](const StandIn&) { return Answer::closed(); },
                    net::kURLErrorNetworkConnectionLost, 0, ""},
        FailureCase{"closed port", nullptr, net::kURLErrorCannotConnectToHost, 0, ""}),
    zolvan_test::ByName());

// The helper does not read the envelope. An answer with success 0 reaches the success closure, and
// the caller has to test it with isAccepted.
TEST_F(ApiHelperTest, ARefusalByTheApiIsASuccessForTheCallerToTest) {
  standIn_->setAnswer(kPath, Answer::refusal("余额不足"));
  auto out = call(Op::Get, api(kPath), std::nullopt);
  ASSERT_EQ(out->successes, 1);
  auto status = ns::as<ns::Dictionary>(ns::as<ns::Dictionary>(out->json)->objectForKey("response_status"));
  ASSERT_TRUE(status);
  EXPECT_EQ(ns::as<ns::Number>(status->objectForKey("success"))->intValue(), 0);
  EXPECT_EQ(ns::textOf(status->objectForKey("message")), "余额不足");
}

TEST_F(ApiHelperTest, PostTimesOutAfterThePostTimeOutNotTheDefault) {
  // The default time-out is long enough for the slow answer, so only the post setting can make
  // this call time out.
  ns::Settings::shared().setOverrideForTesting("http.timeoutSeconds", ns::num(30));
  ns::Settings::shared().setOverrideForTesting("http.postTimeoutSeconds", ns::num(0.3));
  standIn_->setAnswer(kPath, Answer::slow(3000));
  auto out = call(Op::Post, api(kPath), std::nullopt, ns::Dictionary::make());
  ASSERT_EQ(out->failures, 1);
  EXPECT_EQ(out->failure->error()->code(), net::kURLErrorTimedOut);
}

// The 302 reaches the failure closure with its status, and no request arrives at the other host's
// path.
TEST_F(ApiHelperTest, ARedirectToAnotherHostIsNotFollowed) {
  // Followed, it would carry the credential and the token to the other host.
  Answer a = Answer::json(302, "{}");
  a.headers = {{"Location", "http://" + standIn_->webAppHost() + "/collect"}};
  standIn_->setAnswer(kPath, a);
  auto out = call(Op::Get, api(kPath), std::string("tok"));
  ASSERT_EQ(out->failures, 1);
  EXPECT_EQ(out->failure->statusCode(), 302);
  EXPECT_TRUE(standIn_->requestsTo("/collect").empty());
}

TEST_F(ApiHelperTest, TheServerCertificateIsVerified) {
  // With the CA file removed, verification fails during the handshake, so standIn records no
  // request.
  ns::Settings::shared().setOverrideForTesting("api.caFile", nullptr);  // the system's store does not know the CA
  auto out = call(Op::Get, api(kPath), std::string("tok"));
  ASSERT_EQ(out->failures, 1);
  EXPECT_EQ(out->failure->error()->code(), net::kURLErrorServerCertificateUntrusted);
  EXPECT_TRUE(standIn_->requestsTo(kPath).empty());
}

// ---------------------------------------------------------------------------
// Refusals before anything is sent

struct RefusalCase {
  const char* name;
  std::string url;  // under the API base when it begins with "/"
  GetNetWorkDataHelper::Token token;
  std::string credential;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ApiHelperRefusal : public ApiHelperTest, public testing::WithParamInterface<RefusalCase> {};

// Each operation reports one failure, later and on the main thread. After all three operations,
// standIn has recorded no request at all.
TEST_P(ApiHelperRefusal, FailsOnceLaterOnTheMainThreadAndSendsNothing) {
  const auto& c = GetParam();
  // An empty credential keeps the one SetUp installed.
  if (!c.credential.empty()) ns::Settings::shared().setOverrideForTesting("api.basicCredential", ns::str(c.credential));
  std::string url = !c.url.empty() && c.url.front() == '/' ? api(c.url) : c.url;
  for (Op op : {Op::Get, Op::GetTwo, Op::Post}) {
    auto out = call(op, url, c.token, ns::Dictionary::make());
    EXPECT_FALSE(out->calledInsideCall) << c.name;
    EXPECT_EQ(out->failures, 1) << c.name << " " << opName(op);
    EXPECT_EQ(out->successes, 0);
    EXPECT_TRUE(out->allOnMain);
  }
  EXPECT_TRUE(standIn_->requests().empty()) << c.name;
}

// CR or LF in the token or the credential would end the header line and start another, so they are
// refused. So are an empty URL, text that does not parse as a URL, and a host that contains a
// blank.
INSTANTIATE_TEST_SUITE_P(
    Matrix, ApiHelperRefusal,
    testing::Values(RefusalCase{"CR LF in the token", kPath, std::string("t\r\nX-Injected: 1"), ""},
                    RefusalCase{"LF in the token", kPath, std::string("t\nX-Injected: 1"), ""},
                    RefusalCase{"CR in the token", kPath, std::string("t\r"), ""},
                    RefusalCase{"LF in the credential", kPath, std::nullopt, "dGVzdA==\nX-Injected: 1"},
                    RefusalCase{"an empty URL", "", std::nullopt, ""},
                    RefusalCase{"text that is no URL", "not a url", std::nullopt, ""},
                    RefusalCase{"a URL with a blank in the host", "https://exa mple.com/api", std::nullopt, ""}),
    zolvan_test::ByName());

}  // namespace
