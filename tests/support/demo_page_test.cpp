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
  dispatch::RunLoop::setMainThread();
  support::StandIn s;
  auto view = web::WebView::make();
  view->loadRequest(net::URLRequest::requestWithURL(net::URL::URLWithString("http://" + s.webAppHost() + "/?from=iOS")));
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil(
      [&] { return !s.requestsTo("/brivel.js").empty() && !view->isLoading(); }, 10000));
  dispatch::RunLoop::main().runFor(50);

  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("typeof WebViewJSBridge"), "object");
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.getElementById('profile') !== null"), "true");
  auto messages = nlohmann::json::parse(view->stringByEvaluatingJavaScriptFromString("ApiBridge.fetchMessages()"),
                                        nullptr, false);
  ASSERT_TRUE(messages.is_array()) << messages.dump();
  std::vector<std::string> calls;
  for (const auto& m : messages) calls.push_back(m.value("clz", "") + "." + m.value("method", ""));
  EXPECT_EQ(calls, (std::vector<std::string>{"ApiBridge.onBridgeInitComplete", "ZShell.getProfile",
                                             "ZShell.syncAccount"}));
  EXPECT_EQ(messages[2]["args"]["info"]["token"], support::StandIn::kDemoToken);
  EXPECT_TRUE(messages[1]["args"].contains("callbackId"));

  // An answer reaches the page and shows.
  view->stringByEvaluatingJavaScriptFromString(
      "ApiBridge.onCallback(" + messages[1]["args"]["callbackId"].dump() +
      ", {code: 1, msg: 'OK', defaults: {share_providers: ['WE_CHAT', 'SINA'], has_token: 1}})");
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.getElementById('profile').textContent"),
            "share providers: WE_CHAT, SINA; has_token 1");
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("document.getElementById('status').textContent"),
            "the shell answered");
}

}  // namespace
