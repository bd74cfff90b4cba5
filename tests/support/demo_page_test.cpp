// The demo web application runs in the container's headless engine (ES5, a
// small DOM): its page loads the bridge script and queues its calls.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/dispatch/dispatch.h"
#include "platform/net/request.h"
#include "platform/web/web_view.h"
#include "tests/support/standin.h"

namespace {

TEST(DemoPageTest, RunsInTheHeadlessEngineAndQueuesTheShellCalls) {
  // The waits below drive RunLoop::main(), so the calling thread is made the main thread first.
  dispatch::RunLoop::setMainThread();
  support::StandIn s;
  auto view = web::WebView::make();
  view->loadRequest(net::URLRequest::requestWithURL(net::URL::URLWithString("http://" + s.webAppHost() + "/?from=iOS")));
  // Loading counts as done only once the page has fetched /brivel.js from the StandIn and the view
  // reports it is no longer loading. runFor(50) then gives the loop a further turn before anything
  // is checked.
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil(
      [&] { return !s.requestsTo("/brivel.js").empty() && !view->isLoading(); }, 10000));
  dispatch::RunLoop::main().runFor(50);

  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("typeof WebViewJSBridge"), "object");
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.getElementById('profile') !== null"), "true");
  // With exceptions off, text that is not JSON parses to a discarded value instead of throwing, so
  // the is_array assertion fails and dumps it.
  auto messages = nlohmann::json::parse(view->stringByEvaluatingJavaScriptFromString("ApiBridge.fetchMessages()"),
                                        nullptr, false);
  ASSERT_TRUE(messages.is_array()) << messages.dump();
  std::vector<std::string> calls;
  // Each queued message becomes "clz.method", with "" for a missing field. The expected list also
  // fixes their order.
  for (const auto& m : messages) calls.push_back(m.value("clz", "") + "." + m.value("method", ""));
  EXPECT_EQ(calls, (std::vector<std::string>{"ApiBridge.onBridgeInitComplete", "ZShell.getProfile",
                                             "ZShell.syncAccount"}));
  // syncAccount carries the demo token, and getProfile carries the callbackId that answers it
  // below.
  EXPECT_EQ(messages[2]["args"]["info"]["token"], support::StandIn::kDemoToken);
  EXPECT_TRUE(messages[1]["args"].contains("callbackId"));

  // An answer reaches the page and shows.
  view->stringByEvaluatingJavaScriptFromString(
      "ApiBridge.onCallback(" + messages[1]["args"]["callbackId"].dump() +
      ", {code: 1, msg: 'OK', defaults: {share_providers: ['WE_CHAT', 'SINA'], has_token: 1}})");
  // The object literal passed to onCallback with getProfile's id is what fills #profile: the
  // providers joined by ", ", then has_token.
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.getElementById('profile').textContent"),
            "share providers: WE_CHAT, SINA; has_token 1");
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.getElementById('status').textContent"),
            "the shell answered");
}

// The demo's share, location and address buttons queue their module calls
// and show every answer the page hears.
TEST(DemoPageTest, ShareLocateAndAddressesQueueTheirCallsAndShowEveryAnswer) {
  dispatch::RunLoop::setMainThread();
  support::StandIn s;
  auto view = web::WebView::make();
  view->loadRequest(
      net::URLRequest::requestWithURL(net::URL::URLWithString("http://" + s.webAppHost() + "/?from=iOS")));
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil(
      [&] { return !s.requestsTo("/brivel.js").empty() && !view->isLoading(); }, 10000));
  dispatch::RunLoop::main().runFor(50);
  // Anything that is not an array becomes [], so a size assertion fails with a dump instead of
  // indexing a bad value.
  auto fetch = [&] {
    auto messages = nlohmann::json::parse(view->stringByEvaluatingJavaScriptFromString("ApiBridge.fetchMessages()"),
                                          nullptr, false);
    return messages.is_array() ? messages : nlohmann::json::array();
  };
  auto text = [&](const std::string& id) {
    return view->stringByEvaluatingJavaScriptFromString("document.getElementById('" + id + "').textContent");
  };
  // The callbackId is dumped as JSON, so a string id keeps its quotes inside the script.
  auto answer = [&](const nlohmann::json& message, const std::string& json) {
    view->stringByEvaluatingJavaScriptFromString("ApiBridge.onCallback(" + message["args"]["callbackId"].dump() + ", " +
                                                 json + ")");
  };
  // Drains the calls queued during loading, so each later fetch holds only the call its button
  // made.
  fetch();  // the calls made while loading

  view->stringByEvaluatingJavaScriptFromString("demo.share()");
  auto share = fetch();
  ASSERT_EQ(share.size(), 1u) << share.dump();
  EXPECT_EQ(share[0]["clz"], "ZShare");
  EXPECT_EQ(share[0]["method"], "send");
  EXPECT_EQ(share[0]["args"]["info"]["identity"], "WE_CHAT");
  EXPECT_EQ(share[0]["args"]["info"]["thumbImage"], "http://" + s.webAppHost() + "/thumb.png");
  // The same callbackId is answered twice, first with code 0 and then with code 1. #share shows
  // both, separated by " ; ".
  answer(share[0], R"({"code":0,"msg":"","sharedId":""})");
  answer(share[0], R"({"code":1,"msg":"分享完成","sharedId":""})");
  EXPECT_EQ(text("share"), "share: 0 ; 1 分享完成");

  view->stringByEvaluatingJavaScriptFromString("demo.locate()");
  auto locate = fetch();
  ASSERT_EQ(locate.size(), 1u) << locate.dump();
  EXPECT_EQ(locate[0]["clz"], "ZLocation");
  EXPECT_EQ(locate[0]["method"], "location");
  // After a failing answer and then a succeeding one, #location lists both, and the second adds
  // province, city, cityCode and adCode.
  answer(locate[0], R"({"code":0,"msg":"定位失败"})");
  answer(locate[0],
         R"({"province":"上海市","city":"上海市","cityCode":"021","adCode":"310101","code":1,"msg":"定位成功"})");
  EXPECT_EQ(text("location"), "location: 0 定位失败; 1 定位成功 上海市 上海市 021 310101");

  view->stringByEvaluatingJavaScriptFromString("demo.addAddress()");
  auto add = fetch();
  ASSERT_EQ(add.size(), 1u) << add.dump();
  EXPECT_EQ(add[0]["clz"], "ZMap");
  EXPECT_EQ(add[0]["method"], "open");
  EXPECT_EQ(add[0]["args"]["info"]["region_limit"]["name"], "上海");
  // addAddress sends no request_code. editAddress below sends request_code 1 with address id 9001.
  EXPECT_FALSE(add[0]["args"]["info"].contains("request_code"));
  // #address shows landmark, line and lng_lat in parentheses; contact, mobile and defaulted do not
  // appear in the expected text.
  answer(add[0], R"({"code":1,"address":{"landmark":"人民广场","line":"2号楼301","mobile":"13812345678",)"
                 R"("contact":"王先生","lng_lat":"121.472600,31.231700","defaulted":0}})");
  EXPECT_EQ(text("address"), "address: 1 人民广场, 2号楼301 (121.472600,31.231700)");
  view->stringByEvaluatingJavaScriptFromString("demo.editAddress()");
  auto edit = fetch();
  ASSERT_EQ(edit.size(), 1u) << edit.dump();
  EXPECT_EQ(edit[0]["args"]["info"]["request_code"], 1);
  EXPECT_EQ(edit[0]["args"]["info"]["address"]["id"], 9001);
  // A code of -1 is shown as given, after "address updated:".
  answer(edit[0], R"({"code":-1})");
  EXPECT_EQ(text("address"), "address updated: -1");
}

}  // namespace
