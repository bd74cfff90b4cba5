#include "tests/support/standin.h"

#include <gtest/gtest.h>
#include "tests/support/loopback_httplib.h"
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

using support::Answer;
using support::StandIn;

std::unique_ptr<httplib::SSLClient> apiClient(const StandIn& s, const std::string& host = "127.0.0.1") {
  auto c = std::make_unique<httplib::SSLClient>(host, s.httpsPort());
  c->set_ca_cert_path(s.caFile().c_str());
  c->enable_server_certificate_verification(true);
  c->set_read_timeout(5, 0);
  return c;
}

// Parses without exceptions. For a JSON object it reads response_status.success, else a top-level
// "success", else -1. For example, the success envelope gives 1 and {"msg":"down"} gives -1.
int successOf(const std::string& body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.contains("response_status")) return j["response_status"].value("success", -1);
  return j.value("success", -1);
}

TEST(StandInTest, AnswersEveryApiPathOverVerifiedTls) {
  StandIn s;
  const char* paths[] = {"/api/customer/lite/common/registerDevice",
                         "/api/customer/lite/common/resetPushMsgCount",
                         "/api/customer/lite/user/bindHomeUser2Channel",
                         "/api/payment/wxpay/getPrepayIdTopUp",
                         "/api/payment/wxpay/getPrepayIdOrder",
                         "/api/payment/wxpay/getOrderNoByChargeNo",
                         "/api/customer/lite/user/payment/alipay/getPrepayIdTopUp",
                         "/api/customer/lite/user/payment/alipay/getRsa4AlipayV2",
                         "/api/payment/unionpay/getPrepayIdTopUp",
                         "/api/payment/unionpay/getPrepayIdOrder",
                         "/api/payment/unionpay/getOrderNoByChargeNo",
                         "/v4/saveaddr",
                         "/v4/updateaddr"};
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto c = apiClient(s, host);
    for (const char* path : paths) {
      auto res = c->Get(path);
      ASSERT_TRUE(res) << host << path << " " << httplib::to_string(res.error());
      EXPECT_EQ(res->status, 200) << path;
      EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
      EXPECT_EQ(successOf(res->body), 1) << path;
    }
  }
  auto c = apiClient(s);
  for (const char* path : {"/api/customer/lite/user/payment/alipay/returnUrlFromMobile",
                           "/api/payment/unionpay/validateApp"}) {
    auto res = c->Post(path, "a=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(successOf(res->body), 1) << path;
  }
  // A path with no canned answer still gets an envelope, with success 0, under status 404.
  auto unknown = c->Get("/api/unknown");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(successOf(unknown->body), 0);
  // A client that does not trust the stand-in's CA refuses the connection.
  httplib::SSLClient strict("127.0.0.1", s.httpsPort());
  // With /dev/null as the CA path no authority is trusted, so the handshake fails and Get yields
  // an empty result.
  strict.enable_server_certificate_verification(true);
  strict.set_ca_cert_path("/dev/null");
  EXPECT_FALSE(strict.Get("/v4/saveaddr"));
}

TEST(StandInTest, RecordsEveryRequestAsSent) {
  StandIn s;
  auto c = apiClient(s);
  c->Get("/api/customer/lite/common/registerDevice?channelId=(null)&protocolVersion=1&requestFrom=IOS",
         {{"Authorization", "Basic abc"}, {"Zolvan-Token", "tok"}});
  c->Post("/api/payment/unionpay/validateApp", "k=v%26w", "application/x-www-form-urlencoded");
  httplib::Client web("127.0.0.1", s.httpPort());
  web.Get("/?from=iOS");

  // The calls are synchronous, so the three records come in send order across both servers. The
  // target keeps the query byte for byte, including "(null)", while path drops it, and header
  // lookup ignores case.
  auto all = s.requests();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].scheme, "https");
  EXPECT_EQ(all[0].method, "GET");
  EXPECT_EQ(all[0].target, "/api/customer/lite/common/registerDevice?channelId=(null)&protocolVersion=1&requestFrom=IOS");
  EXPECT_EQ(all[0].path, "/api/customer/lite/common/registerDevice");
  EXPECT_EQ(all[0].header("authorization"), "Basic abc");
  EXPECT_EQ(all[0].header("Zolvan-Token"), "tok");
  EXPECT_EQ(all[1].method, "POST");
  EXPECT_EQ(all[1].body, "k=v%26w");
  EXPECT_EQ(all[1].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(all[2].scheme, "http");
  EXPECT_EQ(all[2].target, "/?from=iOS");
  EXPECT_EQ(s.requestsTo("/").size(), 1u);
  s.clearRequests();
  EXPECT_TRUE(s.requests().empty());
}

TEST(StandInTest, ServesTheWebAppOverVerifiedTlsWhenAsked) {
  StandIn::Options options;
  options.webAppOverTls = true;
  // With webAppOverTls, httpPort() serves TLS.
  StandIn s(options);
  EXPECT_EQ(s.webAppScheme(), "https");
  httplib::SSLClient web("127.0.0.1", s.httpPort());
  web.set_ca_cert_path(s.caFile().c_str());
  web.enable_server_certificate_verification(true);
  auto page = web.Get("/?from=iOS");
  ASSERT_TRUE(page) << httplib::to_string(page.error());
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("Zolvan demo web application"), std::string::npos);
  // A plain-HTTP client on the TLS port must get no 200. requestsTo("/") still counts only the
  // HTTPS request.
  httplib::Client plain("127.0.0.1", s.httpPort());
  plain.set_read_timeout(5, 0);
  auto refused = plain.Get("/");
  EXPECT_TRUE(!refused || refused->status != 200);
  auto all = s.requestsTo("/");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].scheme, "https");
  EXPECT_FALSE(all[0].api);
  EXPECT_EQ(StandIn().webAppScheme(), "http");
}

TEST(StandInTest, CannedAnswersCanBeReplacedPerPath) {
  StandIn s;
  const std::string path = "/api/payment/wxpay/getPrepayIdOrder";
  auto c = apiClient(s);
  // success -1 skips the envelope check, for bodies that are not envelopes.
  struct Case {
    Answer answer;
    int status;
    std::string contentType;
    int success;  // -1: not an envelope
  };
  const Case cases[] = {
      {Answer::refusal("余额不足"), 200, "application/json", 0},
      {Answer::serverError(R"({"msg":"down"})"), 500, "application/json", -1},
      {Answer::wrongContentType(), 200, "text/html", -1},
      {Answer::slow(50, Answer::success(R"({"tn":"1"})")), 200, "application/json", 1},
  };
  // One path, its answer replaced before each request. Each setAnswer applies to the next request.
  for (const auto& k : cases) {
    s.setAnswer(path, k.answer);
    auto res = c->Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status);
    EXPECT_EQ(res->get_header_value("Content-Type"), k.contentType);
    if (k.success >= 0) {
      EXPECT_EQ(successOf(res->body), k.success);
    }
  }
  // The refusal's message comes back with its UTF-8 bytes intact.
  s.setAnswer(path, Answer::refusal("余额不足"));
  EXPECT_EQ(nlohmann::json::parse(c->Get(path)->body)["response_status"]["message"], "余额不足");
  s.setAnswer(path, Answer::invalidJson());
  EXPECT_TRUE(nlohmann::json::parse(c->Get(path)->body, nullptr, false).is_discarded());
  s.setAnswer(path, Answer::closed());
  // Answer::closed() sends the head and then closes, so httplib reports a failed request.
  EXPECT_FALSE(c->Get(path));  // the head arrives, the body never does
  // Restores the canned success answer for the path.
  s.resetAnswers();
  auto res = c->Get(path);
  ASSERT_TRUE(res);
  EXPECT_EQ(successOf(res->body), 1);
}

TEST(StandInTest, ServesTheDemoWebApplication) {
  StandIn s;
  httplib::Client web("127.0.0.1", s.httpPort());
  auto page = web.Get("/?from=iOS");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page->body.find("<script src=\"/brivel.js\"></script>"), std::string::npos);
  EXPECT_NE(page->body.find("'ZShell', 'getProfile'"), std::string::npos);
  EXPECT_NE(page->body.find(StandIn::kDemoToken), std::string::npos);
  auto script = web.Get("/brivel.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_NE(script->body.find("WebViewJSBridge"), std::string::npos);
  EXPECT_EQ(web.Get("/missing")->status, 404);

  // resetAnswers undoes web-app replacements as well, so the demo page returns.
  s.setWebAnswer("/", Answer::json(503, "{}"));
  EXPECT_EQ(web.Get("/")->status, 503);
  s.resetAnswers();
  EXPECT_EQ(web.Get("/")->status, 200);
}

TEST(StandInTest, WritesTheCaWhereAskedAndStopsDuringASlowAnswer) {
  // The process id in the name keeps test programs running side by side from sharing one file.
  auto out = std::filesystem::temp_directory_path() / ("zolvan-ca-" + std::to_string(::getpid()) + ".pem");
  std::thread client;
  {
    StandIn::Options options;
    options.caOut = out.string();
    StandIn s(options);
    std::ifstream in(out);
    std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(pem.rfind("-----BEGIN CERTIFICATE-----", 0), 0u);
    EXPECT_EQ(s.apiBase(), "https://127.0.0.1:" + std::to_string(s.httpsPort()));
    EXPECT_EQ(s.webAppHost(), "127.0.0.1:" + std::to_string(s.httpPort()));

    // A port in use cannot be taken twice.
    StandIn::Options clash;
    // Only the HTTP port clashes; the HTTPS port stays 0, so the throw comes from the taken HTTP
    // port.
    clash.httpPort = s.httpPort();
    EXPECT_THROW(StandIn{clash}, std::runtime_error);

    // 600000 ms is ten minutes, far longer than the test, so only the destructor can end this
    // answer.
    s.setAnswer("/v4/saveaddr", Answer::slow(600000));
    std::atomic<bool> sent{false};
    // The thread is declared outside the scope so it can be joined after StandIn is destroyed.
    client = std::thread([&s, &sent] {
      auto c = apiClient(s);
      sent = true;
      c->Get("/v4/saveaddr");
    });
    // Polls for up to about 5 s (5000 × 1 ms). A request is recorded before it is answered, so
    // once it shows up the server is inside the delay, and the scope ends during the slow answer.
    for (int i = 0; i < 5000 && s.requestsTo("/v4/saveaddr").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(s.requestsTo("/v4/saveaddr").size(), 1u);
  }  // the slow answer is cut short: the destructor returns
  client.join();
  std::filesystem::remove(out);
}

}  // namespace
