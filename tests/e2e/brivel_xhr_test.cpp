// A page served over loopback HTTP runs in a container web view on the real
// script engine and makes XMLHttpRequest calls after the container has
// injected its page script: each goes through the bridge to the native
// XMLHttpRequest and back. The site counts its requests: a GET carrying
// "cache-time" twice reaches it once, and a request to a closed port ends in
// the page's onerror.
#include <gtest/gtest.h>

#include "brivel/bridge/HYRegister.h"
#include "brivel/cache/HYDataValidCache.h"
#include "brivel/webview/HYJSBridge.h"
#include "brivel/xhr/HYXMLHttpRequestDispatcher.h"
#include "platform/dispatch/dispatch.h"
#include "platform/web/duktape_engine.h"
#include "tests/support/temp_home.h"
#include "tests/brivel/xhr/xhr_site.h"

namespace {

class XhrE2EDelegate : public rt::Object {
  RT_CLASS(XhrE2EDelegate, rt::Object)
};

// Runs the steps one after another, each when the one before has ended, and
// records what each one heard in window.results.
const char* kPageScript = R"JS(
window.results = [];
function request(method, url, headers, body, done) {
  var x = new XMLHttpRequest();
  x.onload = function () { done('load', x); };
  x.onerror = function () { done('error', x); };
  x.open(method, url);
  for (var name in headers) x.setRequestHeader(name, headers[name]);
  x.send(body);
}
var steps = [
  function (next) {
    request('GET', '/text', {}, null, function (how, x) { results.push('get ' + how + ' ' + x.status + ' ' + x.responseText); next(); });
  },
  function (next) {
    request('POST', '/echo', {'X-One': 'page'}, 'a=1&b=2', function (how, x) {
      var e = JSON.parse(x.responseText);
      results.push('post ' + how + ' ' + x.status + ' ' + e.method + ' ' + e.body + ' ' + e.x);
      next();
    });
  },
  function (next) {
    request('GET', 'echo?n=1', {'cache-time': 60}, null, function (how, x) {
      results.push('cached ' + how + ' ' + x.status + ' ' + JSON.parse(x.responseText).query); next();
    });
  },
  function (next) {
    request('GET', 'echo?n=1', {'cache-time': 60}, null, function (how, x) {
      results.push('cached ' + how + ' ' + x.status + ' ' + JSON.parse(x.responseText).query); next();
    });
  },
  function (next) {
    request('GET', CLOSED_URL, {}, null, function (how, x) { results.push('closed ' + how + ' ' + x.status); next(); });
  }
];
function run(i) {
  if (i === steps.length) { window.done = true; return; }
  steps[i](function () { run(i + 1); });
}
var waiting = setInterval(function () {
  if (typeof ApiBridge !== 'object' || !XMLHttpRequest.brivelNative) return;
  clearInterval(waiting);
  run(0);
}, 5);
)JS";

class XhrEndToEnd : public TempHomeTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    HYDataValidCache::resetDefaultCacheForTesting();
  }
  void TearDown() override {
    HYDataValidCache::resetDefaultCacheForTesting();
    TempHomeTest::TearDown();
  }
};

}  // namespace

RT_DEFINE_CLASS(XhrE2EDelegate, [](rt::ClassBuilder<XhrE2EDelegate>& b) {
  b.method(web::WebView::kShouldStartLoadOperation,
           [](XhrE2EDelegate&, const rt::Ref<HYWebView>&, const ns::Ref<net::URLRequest>&, int64_t) { return true; });
})

TEST_F(XhrEndToEnd, APagesRequestsRunNativelyAndACachedGetReachesTheSiteOnce) {
  xhrtest::XhrSite site;
  ASSERT_TRUE(site.ok());
  const std::string closed = "http://127.0.0.1:" + std::to_string(xhrtest::closedPort()) + "/nothing";
  site.setFixed("page", "text/html; charset=utf-8",
                "<!DOCTYPE html><html><head><title>xhr</title></head><body><script>var CLOSED_URL = '" + closed +
                    "';" + kPageScript + "</script></body></html>");

  HYApiBridge::classObject();
  HYApiBridgeManager::classObject();
  HYXMLHttpRequestDispatcher::classObject();
  HYRegister::sharedInstance()->initializeJSObject();

  auto view = HYWebView::make(rt::Rect{{0, 0}, {375, 667}});
  view->setEngineFactory(web::DuktapeEngine::factory());
  auto delegate = std::make_shared<XhrE2EDelegate>();
  auto bridge = HYJSBridge::make(view, delegate);
  bridge->setAllowedHosts({site.origin()});
  view->loadRequest(net::URLRequest::requestWithURL(net::URL::URLWithString(site.url("/fixed/page"))));

  auto done = [&] { return view->stringByEvaluatingJavaScriptFromString("window.done ? 'yes' : ''") == "yes"; };
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil(done, 20000))
      << view->stringByEvaluatingJavaScriptFromString("JSON.stringify(window.results)");

  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString("results.join('\\n')"),
            "get load 200 hello\n"
            "post load 200 POST a=1&b=2 page\n"
            "cached load 200 n=1\n"
            "cached load 200 n=1\n"
            "closed error 0");
  EXPECT_EQ(site.hits("/text"), 1);
  EXPECT_EQ(site.hits("/echo"), 2);  // the POST and the first cached GET
  EXPECT_EQ(site.total(), 4);        // with the page itself
}
