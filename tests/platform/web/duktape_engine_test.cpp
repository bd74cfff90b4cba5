// Pages served over loopback HTTP, loaded by a web view on the Duktape engine
// and the loader through the URL-loading system.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/foundation/settings.h"
#include "platform/net/cookies.h"
#include "platform/web/url_loading_loader.h"
#include "platform/web/duktape_engine.h"
#include "platform/web/html_bounds.h"
#include "tests/support/loopback_port.h"
#include "web_test_support.h"

namespace {

using webtest::pump;
using webtest::requestFor;
using Events = std::vector<std::string>;

// The processor time this thread has spent.
std::chrono::nanoseconds threadCpuTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void serve(httplib::Server& http, const std::string& path, std::string body, const char* type = "text/html",
           int delayMs = 0) {
  http.Get(path, [body, type, delayMs](const httplib::Request&, httplib::Response& res) {
    if (delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    res.set_content(body, type);
  });
}

class DuktapePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::RunLoop::setMainThread();
    view_ = std::make_shared<webtest::RecordingWebView>();
    view_->setEngineFactory(web::DuktapeEngine::factory());
    view_->setResourceLoader(web::URLLoadingResourceLoader::shared());
    view_->setDelegate(delegate_);
  }
  // Loads a page of the server and waits for did-finish (or did-fail).
  bool load(const std::string& path) {
    size_t before = delegate_->count("finish") + delegate_->count("fail");
    view_->loadRequest(requestFor(server_.url(path)));
    return pump([&] { return delegate_->count("finish") + delegate_->count("fail") > before; });
  }
  bool loadHTML(const std::string& html, const char* base = nullptr) {
    size_t before = delegate_->count("finish");
    view_->loadHTMLString(html, base ? net::URL::URLWithString(base) : nullptr);
    return pump([&] { return delegate_->count("finish") > before; });
  }
  std::string eval(const std::string& script) { return view_->stringByEvaluatingJavaScriptFromString(script); }

  webtest::LoopbackServer server_;
  std::shared_ptr<webtest::RecordingDelegate> delegate_ = std::make_shared<webtest::RecordingDelegate>();
  std::shared_ptr<webtest::RecordingWebView> view_;
};

TEST_F(DuktapePageTest, ScriptsRunInDocumentOrderAndEventsFollow) {
  serve(server_.http(), "/page", R"HTML(<!DOCTYPE html>
<html><head><title> Ordered   page </title>
<script>var order = ['inline1', 'body:' + (document.body === null)];</script>
<script src="/a.js"></script>
<script>order.push('inline2');</script>
<script src="b.js"></script>
<script type="text/template">order.push('never');</script>
</head><body><div id="box"></div>
<script>
  order.push('box:' + document.getElementById('box').tagName + ':' + document.readyState);
  document.addEventListener('DOMContentLoaded', function () { order.push('dcl:' + document.readyState); });
  window.addEventListener('load', function () { order.push('load:' + document.readyState); });
</script>
<img src="/slow.png"></body></html>)HTML");
  serve(server_.http(), "/a.js", "order.push('a');", "application/javascript", 100);  // slower than b.js
  serve(server_.http(), "/b.js", "order.push('b');", "application/javascript");
  serve(server_.http(), "/slow.png", "png", "image/png", 150);
  server_.start();

  ASSERT_TRUE(load("/page"));
  EXPECT_EQ(delegate_->events, (Events{"decide 5 " + server_.url("/page"), "start", "finish"}));
  EXPECT_EQ(eval("order.join()"), "inline1,body:true,a,inline2,b,box:DIV:loading,dcl:interactive,load:complete");
  EXPECT_EQ(eval("document.title"), "Ordered page");
  EXPECT_EQ(eval("document.readyState"), "complete");
  // did-finish waited for the slow image; every resource of the page went through the hooks.
  EXPECT_EQ(view_->started.size(), 4u);
  EXPECT_EQ(view_->startedCount("/slow.png"), 1u);
  EXPECT_EQ(view_->finished.size(), 4u);
  EXPECT_TRUE(view_->failed.empty());
  EXPECT_FALSE(view_->isLoading());
}

TEST_F(DuktapePageTest, ScriptErrorsAreLoggedAndThePageGoesOn) {
  serve(server_.http(), "/page", R"HTML(<html><body>
<script>var steps = []; throw new Error('first');</script>
<script>steps.push('after throw'); missingFunction();</script>
<script>var = ;</script>
<script src="/missing.js"></script>
<script>
  steps.push('after syntax error');
  document.addEventListener('DOMContentLoaded', function () { throw new Error('listener'); });
  document.addEventListener('DOMContentLoaded', function () { steps.push('second listener'); });
  setTimeout(function () { throw new Error('timer'); }, 0);
  setTimeout(function () { steps.push('next timer'); }, 5);
</script></body></html>)HTML");
  server_.start();

  ASSERT_TRUE(load("/page"));
  ASSERT_TRUE(pump([&] { return eval("steps.length") == "4"; }));
  EXPECT_EQ(eval("steps.join()"), "after throw,after syntax error,second listener,next timer");
  EXPECT_EQ(delegate_->count("fail"), 0u);
  EXPECT_EQ(view_->startedCount("/missing.js"), 1u);  // a 404 is a finished resource
  EXPECT_EQ(view_->ended(), view_->started.size());
}

TEST_F(DuktapePageTest, EvaluationResultForms) {
  struct Case {
    const char* script;
    const char* result;
  };
  const Case cases[] = {
      {"'text'", "text"},
      {"''", ""},
      {"1", "1"},
      {"1.5", "1.5"},
      {"-0", "0"},
      {"0.1 + 0.2", "0.30000000000000004"},
      {"1e21", "1e+21"},
      {"true", "true"},
      {"1 > 2", "false"},
      {"null", ""},
      {"undefined", ""},
      {"({a: 1})", ""},
      {"[1, 2]", ""},
      {"(function () {})", ""},
      {"JSON.stringify({a: [1, 'x']})", R"({"a":[1,"x"]})"},
      {"'\\uD83D\\uDE00' + '\\uD800'", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},  // surrogates become UTF-8
      {"'中文'", "中文"},
      {"throw new Error('x')", ""},
      {"syntax error (", ""},
      {"typeof WebViewJSBridge == 'object'", "false"},
      {"var kept = 41; kept + 1", "42"},
      {"kept", "41"},  // one context for the page: no fresh context per call
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.script), c.result) << c.script;
}

TEST_F(DuktapePageTest, LocationNavigatorAndTheDocumentObjects) {
  serve(server_.http(), "/dir/page.html", "<html><body><p id='x'>hi</p></body></html>");
  server_.start();
  ASSERT_TRUE(load("/dir/page.html?q=1#frag"));
  std::string host = "127.0.0.1:" + std::to_string(server_.port());
  struct Case {
    const char* script;
    std::string result;
  };
  const Case cases[] = {
      {"location.href", server_.url("/dir/page.html?q=1#frag")},
      {"location.protocol", "http:"},
      {"location.host", host},
      {"location.hostname", "127.0.0.1"},
      {"location.port", std::to_string(server_.port())},
      {"location.pathname", "/dir/page.html"},
      {"location.search", "?q=1"},
      {"location.hash", "#frag"},
      {"location.origin", "http://" + host},
      {"String(window.location) === location.href && document.location === location", "true"},
      {"/Mozilla/.test(navigator.userAgent) && /Mac OS X/.test(navigator.userAgent)", "true"},
      {"window === this && window.document === document", "true"},
      {"document.documentElement.tagName + document.head.tagName + document.body.tagName", "HTMLHEADBODY"},
      {"document.getElementById('x').parentNode === document.body", "true"},
      {"document.getElementById('nope') === null", "true"},
      {"var i = document.createElement('img'); i.src = 'pic.png'; i.src", server_.url("/dir/pic.png")},
      {"typeof setTimeout + typeof clearInterval + typeof console.log", "functionfunctionfunction"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.script), c.result) << c.script;
}

// Dialogs are answered at once and never shown, while the page loads and
// while the app evaluates; their arguments are read as texts, as a
// browser's are, so a text form that throws throws from the dialog.
TEST_F(DuktapePageTest, DialogsAreAnsweredAtOnce) {
  ASSERT_TRUE(loadHTML("<body><script>var onLoad = typeof alert('hi') + ',' + confirm('sure?') + ',' +"
                       "  prompt('name?', 'default');</script></body>"));
  const std::pair<const char*, const char*> cases[] = {
      {"onLoad", "undefined,false,null"},
      {"typeof alert() + ',' + confirm() + ',' + prompt() + ',' + prompt('z', 'd')", "undefined,false,null,null"},
      {"window.alert === alert && typeof window.confirm + typeof window.prompt", "functionfunction"},
      {"var bad = {toString: function () { throw new Error('text'); }};"
       "var thrown = [];"
       "[alert, confirm, prompt].forEach(function (f) { try { f(bad); } catch (e) { thrown.push(e.message); } });"
       "try { prompt('q', bad); } catch (e) { thrown.push(e.message); }"
       "thrown.join()",
       "text,text,text,text"},
  };
  for (const auto& [script, result] : cases) EXPECT_EQ(eval(script), result) << script;
}

TEST_F(DuktapePageTest, DocumentCookieRoundTrip) {
  auto cookies = net::HTTPCookieStorage::sharedHTTPCookieStorage();
  cookies->removeAllCookies();
  std::mutex mutex;
  std::string cookieSeen;
  server_.http().Get("/page", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "server=1; Path=/");
    res.set_header("Set-Cookie", "secret=2; Path=/; HttpOnly");
    res.set_content("<html><body><script>document.cookie = 'page=3; path=/';</script></body></html>", "text/html");
  });
  server_.http().Get("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    cookieSeen = req.get_header_value("Cookie");
    res.set_content("", "image/png");
  });
  server_.start();

  ASSERT_TRUE(load("/page"));
  EXPECT_EQ(eval("document.cookie"), "server=1; page=3");  // HttpOnly cookies stay hidden
  EXPECT_EQ(eval("document.cookie = 'secret=forged'; document.cookie"), "server=1; page=3");
  eval("document.createElement('img').src = '/echo'");
  ASSERT_TRUE(pump([&] { return view_->startedCount("/echo") == 1 && view_->ended() == view_->started.size(); }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(cookieSeen, "server=1; secret=2; page=3");
  cookies->removeAllCookies();
}

TEST_F(DuktapePageTest, AHynativeSignalReachesTheDecisionAfterTheScriptAndEndsThere) {
  serve(server_.http(), "/page", R"HTML(<html><body><script>
  location.href = 'hynative://signal/1';
  var afterSignal = 'yes';
  var frame = document.createElement('iframe');
  frame.style.display = 'none';
  frame.src = 'hynative://signal/2';
  document.documentElement.appendChild(frame);
</script></body></html>)HTML");
  server_.start();
  std::vector<std::string> seenDuringDecision;
  delegate_->decide = [&](const ns::Ref<web::WebView>& view, const ns::Ref<net::URLRequest>& request) {
    if (request->URL()->scheme() == "hynative")  // the script that signalled has finished by now
      seenDuringDecision.push_back(view->stringByEvaluatingJavaScriptFromString("afterSignal"));
    return true;
  };

  ASSERT_TRUE(load("/page"));
  EXPECT_EQ(delegate_->events, (Events{"decide 5 " + server_.url("/page"), "start", "decide 5 hynative://signal/1",
                                       "decide 5 hynative://signal/2", "finish"}));
  EXPECT_EQ(seenDuringDecision, (Events{"yes", "yes"}));
  EXPECT_EQ(view_->request()->URL()->absoluteString(), server_.url("/page"));
  EXPECT_EQ(view_->started.size(), 1u);  // nothing loaded for the signals

  // Signals after the load: decided, nothing else; one URL set again is
  // another signal.
  eval("frame.src = 'hynative://signal/3'");
  ASSERT_TRUE(pump([&] { return delegate_->count("decide") == 4; }));
  eval("frame.src = 'hynative://signal/3'; frame.src = 'hynative://signal/3'");
  ASSERT_TRUE(pump([&] { return delegate_->count("decide") == 6; }));
  dispatch::RunLoop::main().runFor(30);
  EXPECT_EQ(delegate_->count("decide 5 hynative://signal/3"), 3u);
  EXPECT_EQ(delegate_->events.back(), "decide 5 hynative://signal/3");
  EXPECT_FALSE(view_->isLoading());
}

TEST_F(DuktapePageTest, AttributesAndTheirReflectingProperties) {
  ASSERT_TRUE(loadHTML("<html><body><p id='x'>hi</p></body></html>", "http://page.test/dir/"));
  struct Case {
    const char* script;
    const char* result;
  };
  const Case cases[] = {
      {"var e = document.createElement('div'); e.getAttribute('id') === null && e.id === ''", "true"},
      {"e.id = 5; e.getAttribute('ID') + typeof e.id", "5string"},
      {"e.className = 'a b'; e.getAttribute('class')", "a b"},
      {"e.setAttribute('TYPE', 7); e.type + e.hasAttribute('Type')", "7true"},
      {"e.removeAttribute('Id'); e.id + e.hasAttribute('id')", "false"},
      {"e.src = {toString: function () { return 'p.png'; }}; e.getAttribute('src') + ' ' + e.src",
       "p.png http://page.test/dir/p.png"},
      {"e.setAttribute('SRC', null); e.getAttribute('src')", "null"},
      {"e.src = 5; typeof e.getAttribute('src') + e.getAttribute('src')", "string5"},
      {"e.src = Symbol('q'); typeof e.getAttribute('src') + e.getAttribute('src')", "stringSymbol(q)"},
      {"try { e.src = {toString: function () { throw new Error('no'); }}; } catch (x) { x.message }", "no"},
      {"document.getElementById('x').tagName", "P"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.script), c.result) << c.script;

  // A frame navigates when its src is set while it is in the document (by
  // property or attribute, in any case), not before.
  eval("var f = document.createElement('iframe'); f.src = 'hynative://a/1'; f.setAttribute('Src', 'hynative://a/2');");
  dispatch::RunLoop::main().runFor(20);
  EXPECT_EQ(delegate_->count("decide"), 1u);  // the page itself
  eval("document.body.appendChild(f); f.setAttribute('SRC', 'hynative://a/3'); f.src = 'hynative://a/4';"
       "var loose = document.createElement('iframe'); loose.src = 'hynative://a/5';");
  ASSERT_TRUE(pump([&] { return delegate_->count("decide") == 4; }));
  dispatch::RunLoop::main().runFor(20);
  EXPECT_EQ(delegate_->events, (Events{"decide 5 http://page.test/dir/", "start", "finish", "decide 5 hynative://a/2",
                                       "decide 5 hynative://a/3", "decide 5 hynative://a/4"}));
  // An empty src navigates nowhere; a frame taken out of the document no more.
  EXPECT_EQ(eval("f.src = ''; f.getAttribute('src') === '' && f.src === ''"), "true");
  eval("document.body.removeChild(f); f.src = 'hynative://a/6'; document.body.appendChild(loose);");
  ASSERT_TRUE(pump([&] { return delegate_->count("decide") == 5; }));
  dispatch::RunLoop::main().runFor(20);
  EXPECT_EQ(delegate_->events.back(), "decide 5 hynative://a/5");
  EXPECT_EQ(delegate_->count("decide"), 5u);
}

// Text and markup read as a browser reads them: the parser keeps the text
// between tags as text nodes, and the readers walk them.
TEST_F(DuktapePageTest, TextAndMarkupReadersSeeTheWholeDocument) {
  ASSERT_TRUE(loadHTML(R"HTML(<!DOCTYPE html>
<html><head><title>T</title><style>p > b { color: red }</style></head>
<body><h1 class="big" data-x='a"b'>Hello &amp; <b>bold</b></h1>
<p id="p">one<br>two&nbsp;<img src="i.png" alt=x></p>
<script>var fromScript = 'a < b';</script>
<ul id="l"><li>1</li><li>2</li></ul></body></html>)HTML",
                       "http://page.test/"));
  struct Case {
    const char* script;
    const char* result;
  };
  const Case cases[] = {
      {"document.querySelector === undefined && document.body.childNodes.length > document.body.children.length",
       "true"},
      {"document.getElementsByTagName('h1')[0].textContent", "Hello & bold"},
      {"document.getElementById('p').textContent", "onetwo\xC2\xA0"},
      {"document.getElementById('l').textContent", "12"},
      // Script text is the document's text too, as in a browser.
      {"document.body.textContent.indexOf(\"var fromScript = 'a < b';\") > 0", "true"},
      {"document.getElementsByTagName('h1')[0].innerHTML", "Hello &amp; <b>bold</b>"},
      {"document.getElementsByTagName('h1')[0].outerHTML",
       "<h1 class=\"big\" data-x=\"a&quot;b\">Hello &amp; <b>bold</b></h1>"},
      {"document.getElementById('p').innerHTML", "one<br>two&nbsp;<img src=\"i.png\" alt=\"x\">"},
      {"document.getElementsByTagName('script')[0].innerHTML", "var fromScript = 'a < b';"},
      {"document.head.innerHTML", "<title>T</title><style>p > b { color: red }</style>"},
      {"document.getElementsByTagName('LI').length + ' ' + document.getElementsByTagName('*').length",
       "2 14"},
      {"document.getElementById('l').getElementsByTagName('li')[1].textContent", "2"},
      {"document.getElementById('l').children.length + ' ' + document.getElementById('l').firstChild.nodeName",
       "2 LI"},
      {"document.getElementById('p').firstChild.nodeType + document.getElementById('p').firstChild.data", "3one"},
      // Writing text replaces the children with one text node.
      {"var l = document.getElementById('l'); l.textContent = 'x < y'; l.innerHTML + ' ' + l.childNodes.length",
       "x &lt; y 1"},
      {"l.textContent = ''; l.childNodes.length + l.innerHTML", "0"},
      {"l.innerHTML = 'plain'; l.outerHTML", "<ul id=\"l\">plain</ul>"},
      {"try { l.innerHTML = '<b>x</b>'; 'set' } catch (e) { e.message }",
       "NotSupportedError: innerHTML takes text without markup or character references here"},
      {"l.textContent", "plain"},
      {"var t = document.createTextNode('made'); l.appendChild(t); t.parentNode === l && l.textContent", "plainmade"},
      {"try { t.appendChild(document.createTextNode('x')); 'appended' } catch (e) { e.message }",
       "HierarchyRequestError: a text node has no children"},
      {"document.getElementById('l') === l && document.getElementsByTagName('title')[0].text", "T"},
      {"document.title", "T"},
  };
  for (const auto& c : cases) EXPECT_EQ(eval(c.script), c.result) << c.script;

  // An inline script's lines count from the document's first line, as in a
  // browser's errors.
  ASSERT_TRUE(loadHTML("<html>\n<head><title>x</title></head>\n<body>\n<p>a</p>\n<script>\nfunction fails() {\n"
                       "  throw new Error('here');\n}\n</script></body></html>",
                       "http://page.test/"));
  EXPECT_EQ(eval("try { fails() } catch (e) { /\\((.*):(\\d+)\\)/.exec(e.stack.split('\\n')[1]).slice(1).join(' ') }"),
            "http://page.test/ 7");

  // A document nested far deeper than a page may hold reads all the same:
  // the parser keeps the first 512 levels (the rest flattened into the
  // innermost), and the readers walk what is kept without recursion.
  constexpr int kDepth = 12000;
  constexpr int kKept = 512;
  std::string deep;
  for (int i = 0; i < kDepth; ++i) deep += "<div>";
  deep += "deep";
  size_t finished = delegate_->count("finish");
  view_->loadHTMLString("<html><body>" + deep + "</body></html>", nullptr);
  ASSERT_TRUE(pump([&] { return delegate_->count("finish") > finished; }, 60000));
  EXPECT_EQ(eval("document.body.textContent"), "deep");
  EXPECT_EQ(eval("document.body.innerHTML.length"), std::to_string(kKept * 11 + 4));
  EXPECT_EQ(eval("document.getElementsByTagName('div').length"), std::to_string(kKept));
}

TEST_F(DuktapePageTest, ScriptNavigationLoadsTheNextPageAndHistoryReturns) {
  serve(server_.http(), "/first", "<html><body><script>var page = 1;</script></body></html>");
  serve(server_.http(), "/second", "<html><body><script>var page = 2;</script></body></html>");
  server_.http().Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/second"); });
  server_.start();

  ASSERT_TRUE(load("/first"));
  eval("location.href = '/moved'");
  ASSERT_TRUE(pump([&] { return delegate_->count("finish") == 2; }));
  EXPECT_EQ(eval("page"), "2");
  EXPECT_EQ(view_->request()->URL()->absoluteString(), server_.url("/second"));  // after the redirect
  EXPECT_TRUE(view_->canGoBack());

  view_->goBack();
  ASSERT_TRUE(pump([&] { return delegate_->count("finish") == 3; }));
  EXPECT_EQ(eval("page"), "1");
  EXPECT_EQ(delegate_->events[6], "decide 2 " + server_.url("/first"));
}

// The late timer comes long after the interval's three ticks, so that a main
// thread held for a moment on a busy machine cannot make them due together.
TEST_F(DuktapePageTest, TimersFireInDeadlineOrderAndClearsHold) {
  ASSERT_TRUE(loadHTML(R"HTML(<script>
  var log = [], n = 0;
  setTimeout(function (a, b) { log.push('late' + a + b); }, 1000, 1, 2);
  setTimeout(function () { log.push('soon'); }, 0);
  setTimeout("log.push('text')", 0);
  var cancelled = setTimeout(function () { log.push('cancelled'); }, 10);
  clearTimeout(cancelled);
  var every = setInterval(function () { log.push('tick'); if (++n === 3) clearInterval(every); }, 5);
</script>)HTML"));
  ASSERT_TRUE(pump([&] { return eval("log.length") == "6"; }));
  dispatch::RunLoop::main().runFor(50);
  EXPECT_EQ(eval("log.join()"), "soon,text,tick,tick,tick,late12");
}

TEST_F(DuktapePageTest, DynamicResourcesHoldTheLoadEvent) {
  serve(server_.http(), "/page", R"HTML(<html><body><script>
  var loaded = [];
  var img = document.createElement('img');
  img.src = '/slow.png';
  var s = document.createElement('script');
  s.src = '/late.js';
  document.body.appendChild(s);
  var frame = document.createElement('iframe');
  frame.src = '/frame.html';
  document.body.appendChild(frame);
  window.onload = function () { loaded.push('onload:' + (typeof lateRan)); };
</script></body></html>)HTML");
  serve(server_.http(), "/slow.png", "png", "image/png", 150);
  serve(server_.http(), "/late.js", "var lateRan = true;", "application/javascript", 50);
  serve(server_.http(), "/frame.html", "<p>frame</p>", "text/html", 100);
  server_.start();

  ASSERT_TRUE(load("/page"));
  EXPECT_EQ(eval("loaded.join()"), "onload:boolean");
  EXPECT_EQ(view_->startedCount("/slow.png"), 1u);
  EXPECT_EQ(view_->startedCount("/frame.html"), 1u);  // a frame's document is a resource of the page
  EXPECT_EQ(view_->ended(), 4u);
  EXPECT_EQ(delegate_->events, (Events{"decide 5 " + server_.url("/page"), "start",
                                       "decide 5 " + server_.url("/frame.html"), "finish"}));
  EXPECT_EQ(view_->request()->URL()->absoluteString(), server_.url("/page"));
}

TEST_F(DuktapePageTest, LoadFailuresReachTheDelegate) {
  server_.http().Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  server_.http().Get("/escape", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("file:///etc/passwd");
  });
  server_.start();
  struct Case {
    std::string url;
    int64_t code;
  };
  int closedPort = support::unusedLoopbackPort();
  const Case cases[] = {
      {server_.url("/loop"), web::kURLErrorHTTPTooManyRedirects},
      {server_.url("/escape"), web::kURLErrorUnsupportedURL},  // redirects stay within http and https
      {"http://127.0.0.1:" + std::to_string(closedPort) + "/", web::kURLErrorCannotConnectToHost},
  };
  for (const auto& c : cases) {
    delegate_->events.clear();
    view_->loadRequest(requestFor(c.url));
    ASSERT_TRUE(pump([&] { return delegate_->count("fail") == 1; })) << c.url;
    EXPECT_EQ(delegate_->events.back(), "fail " + std::to_string(c.code)) << c.url;
    EXPECT_EQ(view_->ended(), view_->started.size());
  }
}

TEST_F(DuktapePageTest, StopLoadingCancelsTheSlowResourcesOfThePage) {
  // The image's answer is held back until the test lets it go, so the
  // resource is certainly in flight when the load stops, and its failure can
  // only come from the cancel.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, open = false;
  };
  auto gate = std::make_shared<Gate>();
  serve(server_.http(), "/page", "<html><body><img src='/stuck.png'></body></html>");
  server_.http().Get("/stuck.png", [gate](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(gate->mutex);
    gate->entered = true;
    gate->changed.notify_all();
    gate->changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate->open; });
    res.set_content("png", "image/png");
  });
  auto release = [gate] {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
    gate->changed.notify_all();
  };
  server_.start();
  view_->loadRequest(requestFor(server_.url("/page")));
  ASSERT_TRUE(pump([&] {
    std::lock_guard lock(gate->mutex);
    return gate->entered;
  }));
  EXPECT_EQ(view_->startedCount("/stuck.png"), 1u);
  view_->stopLoading();
  EXPECT_EQ(delegate_->events.back(), "fail -999");
  bool failedWhileHeld = pump([&] { return view_->failed.size() == 1; });
  release();
  ASSERT_TRUE(failedWhileHeld);
  dispatch::RunLoop::main().runFor(20);
  EXPECT_EQ(delegate_->count("finish"), 0u);
}

TEST_F(DuktapePageTest, EachPageGetsAFreshContext) {
  EXPECT_EQ(eval("1 + 1"), "2");  // a blank page before any load
  EXPECT_EQ(eval("document.readyState"), "complete");
  ASSERT_TRUE(loadHTML("<script>var mark = 'one';</script>", "http://example.com/"));
  EXPECT_EQ(eval("mark + location.hostname"), "oneexample.com");
  ASSERT_TRUE(loadHTML("<p>two</p>"));
  EXPECT_EQ(eval("typeof mark"), "undefined");
  EXPECT_EQ(eval("location.href"), "about:blank");
}

// An allocation past the page's heap limit fails the script and stops the
// page (duktape_page_bounds_test.cpp has the cases); the next page runs.
TEST_F(DuktapePageTest, RunawayAllocationStopsThePageOnly) {
  web::DuktapeEngine::Options options;
  options.heapLimit = size_t{16} << 20;
  view_->setEngineFactory(web::DuktapeEngine::factory(options));
  ASSERT_TRUE(loadHTML("<script>var ok = 1;</script>"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(eval("var s = 'x'; for (var i = 0; i < 40; i++) s = s + s; s.length"), "");
  EXPECT_EQ(eval("s = null; ok + 1"), "");
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("script stopped in about:blank: its script heap reached its limit of 16 MiB"), std::string::npos)
      << log;
  ASSERT_TRUE(loadHTML("<script>var ok = 1;</script>"));
  EXPECT_EQ(eval("ok + 1"), "2");
}

// A script that never returns is ended by the budget: the load goes on to its
// end, later scripts of the same page run, and so do its timers.
TEST_F(DuktapePageTest, AScriptPastItsBudgetIsStoppedAndThePageGoesOn) {
  web::DuktapeEngine::Options options;
  options.scriptBudget = std::chrono::milliseconds(100);
  view_->setEngineFactory(web::DuktapeEngine::factory(options));
  testing::internal::CaptureStderr();
  ASSERT_TRUE(loadHTML("<script>var before = 1; for (;;) {}</script>"
                       "<script>var after = 2; var ticks = 0;"
                       "  setTimeout(function () { for (;;) {} }, 0);"
                       "  setInterval(function () { ticks++; }, 5);</script>",
                       "http://runaway.test/page?token=secret"));
  EXPECT_EQ(eval("before + after"), "3");
  // Catching the error does not keep a script running: it is thrown again.
  EXPECT_EQ(eval("for (;;) { try { for (;;) {} } catch (e) {} }"), "");
  EXPECT_EQ(eval("'still ' + 'here'"), "still here");
  EXPECT_TRUE(pump([&] { return eval("ticks > 2") == "true"; }));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("script stopped in http://runaway.test/page: it ran past its budget of 100 ms"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

// A frame whose parents never reach the document (a node made its own
// parent) cannot hold the page past its budget when its src is set.
TEST_F(DuktapePageTest, AFrameWithEndlessParentsIsStoppedByTheBudget) {
  web::DuktapeEngine::Options options;
  options.scriptBudget = std::chrono::milliseconds(100);
  view_->setEngineFactory(web::DuktapeEngine::factory(options));
  ASSERT_TRUE(loadHTML("<html><body></body></html>", "http://page.test/"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(eval("var f = document.createElement('iframe'); f.parentNode = f; f.src = 'hynative://a/1'; 'set'"), "");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(eval("f.getAttribute('src')"), "hynative://a/1");
  dispatch::RunLoop::main().runFor(20);
  EXPECT_EQ(delegate_->count("decide"), 1u);  // the page itself
}

// The budget holds in wall time whatever the script spends it on: loops of
// short built-in calls, and single built-in calls that would run for minutes
// (an array's indices, a regular expression's backtracking, a substring
// search, the order of many keys, the values JSON writes and reads, texts
// compared and built). Each is ended within moments of its
// budget (measured in the processor time of the thread that ran it, which
// a loaded machine does not stretch; unbounded, each ran for half a minute
// or more), and the page goes on.
TEST_F(DuktapePageTest, TheBudgetHoldsForScriptsThatSpendItInsideBuiltIns) {
  constexpr auto kBudget = std::chrono::milliseconds(200);
  web::DuktapeEngine::Options options;
  options.scriptBudget = kBudget;
  view_->setEngineFactory(web::DuktapeEngine::factory(options));
  ASSERT_TRUE(loadHTML("<script>var ok = 1;</script>"));
  // Many keys in reverse order, made in steps that each stay inside the budget.
  for (int part = 0; part < 150; ++part)
    eval("var keyed = keyed || {}; for (var i = " + std::to_string(150000 - part * 1000) +
         ", n = i - 1000; i > n; i--) keyed[i] = 1;");
  ASSERT_EQ(eval("keyed[1] + keyed[150000]"), "2");
  // A text of 48 MB, one doubling at a time: an object's JSON with one key
  // written 8 million times.
  eval("var keyText = '\"a\":1,'; for (var i = 0; i < 16; i++) keyText += keyText;");
  for (int doubling = 16; doubling < 23; ++doubling) eval("keyText += keyText;");
  // One addition per entry: each is checked before it copies, which on a
  // slow machine may take longer than the budget.
  eval("var keyObject = '{' + keyText;");
  eval("keyObject += '\"a\":1}';");
  ASSERT_EQ(eval("keyObject.length"), std::to_string((6 << 23) + 7));
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"short joins", "for (;;) new Array(20001).join('x');"},
      {"short repeats", "for (;;) 'x'.repeat(4000000);"},
      {"short splices", "var q = []; for (var i = 0; i < 300000; i++) q.push(i); for (;;) q.splice(0, 1);"},
      {"one join over a sparse array", "new Array(4e9).join('');"},
      {"one indexOf over a sparse array", "var a = []; a.length = 2e9; a.indexOf(1);"},
      {"one backtracking match", "/^(a|a)+$/.test(new Array(60).join('a') + 'b');"},
      {"one substring search", "var s = new Array(2e6).join('a'); s.indexOf(s.slice(0, 1e6) + 'b');"},
      {"one split", "var s = new Array(2e6).join('a'); s.split(s.slice(0, 1e6) + 'b');"},
      {"the order of many keys", "Object.keys(keyed).length;"},
      // One array held twice at each of forty levels: 2^40 values to write.
      {"one JSON.stringify of an array held twice at every level",
       "var d = [1]; for (var i = 0; i < 40; i++) d = [d, d]; JSON.stringify(d);"},
      {"one JSON.stringify of an object held twice at every level",
       "var o = {a: 1}; for (var i = 0; i < 40; i++) o = {a: o, b: o}; JSON.stringify(o, null, 1);"},
      {"one JSON.stringify off its fast path",  // an array index as an object's key
       "var k = {0: 1}; for (var i = 0; i < 40; i++) k = [k, k]; JSON.stringify(k);"},
      {"one JSON.parse of many keys", "JSON.parse(keyObject);"},
      {"one concat over a sparse array", "var a = []; a.length = 4e9; [1].concat(a).length;"},
      {"additions of long texts", "var t = 'x'.repeat(1 << 22); for (;;) { var u = t + 'y'; }"},
  };
  // The failure is the caller's, in one line: nothing is logged.
  testing::internal::CaptureStderr();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cpuBefore = threadCpuTime();
    auto result = view_->evaluateScript(c.script);
    const auto cpuSpent = threadCpuTime() - cpuBefore;
    EXPECT_EQ(result.status, web::Evaluation::Status::Failed);
    EXPECT_TRUE(result.text.starts_with("it ran past its budget of 200 ms (at ")) << result.text;
    EXPECT_EQ(result.text.find('\n'), std::string::npos) << result.text;
    // The budget is wall time, so the script cannot have spent more of this
    // thread's processor time than the budget and the step in which it was
    // caught, however busy the machine; unbounded, each spent half a minute.
    EXPECT_LT(cpuSpent, kBudget + std::chrono::seconds(5))
        << std::chrono::duration_cast<std::chrono::milliseconds>(cpuSpent).count() << " ms of processor time";
    EXPECT_EQ(eval("ok + 1"), "2");
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Documents whose parse would hold the main thread or take its memory load
// within the bounds, cut or rewritten, with one log line naming the page,
// and the page answers later evaluations: one tag with 100,000 attributes
// (a minute of the parser's duplicate checks), 3,000 paragraphs each
// leaving a formatting element open (4.5 million copies, past the parser's
// memory: the page loaded empty), and a document that needs more than the
// parser's memory limit (a small one here), cut until it fits.
TEST_F(DuktapePageTest, DocumentsCostlyToParseLoadCutWithALogLine) {
  struct Case {
    const char* name;
    std::string html;
    size_t parserLimit;
    const char* logged;
    const char* script;
    const char* answer;
  };
  std::string attributes = "<p id=first";
  for (int k = 0; k < 100000; ++k) attributes += " a" + std::to_string(k);
  attributes += ">x</p><p id=next>y</p>";
  std::string paragraphs;
  for (int k = 0; k < 3000; ++k) paragraphs += "<p><b id=b" + std::to_string(k) + ">x";
  std::string many;
  for (int k = 0; k < 20000; ++k) many += "<div class=c>text</div>";
  const Case cases[] = {
      {"one tag with 100,000 attributes", attributes, web::DuktapeEngine::kParserLimit,
       "attributes beyond 1000 per element left out (99001)",  // the id, a0 ... a998 kept
       "var p = document.getElementById('first');"
       "[p.getAttribute('a998') === '', p.getAttribute('a999') === null, document.getElementById('next').textContent]"
       ".join()",
       "true,true,y"},
      {"3,000 paragraphs each leaving a formatting element open", paragraphs, web::DuktapeEngine::kParserLimit,
       "formatting elements beyond 128 levels or 32 opened again at once left out or closed",
       "[document.getElementsByTagName('p').length, document.getElementById('b2999').textContent].join()",
       "3000,x"},
      {"a document past the parser's memory", many, size_t{1} << 20,
       "the parser needed more than 1048576 bytes: cut at ",
       "var n = document.getElementsByTagName('div').length; n > 1000 && n < 20000", "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    web::DuktapeEngine::Options options;
    options.parserLimit = c.parserLimit;
    view_->setEngineFactory(web::DuktapeEngine::factory(options));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(loadHTML(c.html, "http://costly.test/page"));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("the document at http://costly.test/page is beyond what a page may hold: "), std::string::npos)
        << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(eval(c.script), c.answer);
  }
}

// A document nested 200,000 deep (a megabyte of "<div>") is flattened at
// the parser's depth bound and cut at its element cap: it loads at once
// (unbounded, the parse held the main thread for minutes), with one log
// line naming the page, and the page goes on.
TEST_F(DuktapePageTest, AVeryDeepDocumentIsFlattenedAndThePageGoesOn) {
  std::string html = "<script>var before = 1;</script>";
  for (int i = 0; i < 200000; ++i) html += "<div>";
  testing::internal::CaptureStderr();
  ASSERT_TRUE(loadHTML(html, "http://deep.test/page?token=secret"));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(eval("var depth = 0; for (var n = document.body; n.firstChild; n = n.firstChild) depth++;"
                 "before + ' ' + depth"),
            "1 " + std::to_string(web::DocumentBounds{}.maxDepth));  // the divs kept, inside the body
  EXPECT_EQ(eval("'still ' + 'here'"), "still here");
  EXPECT_NE(log.find("the document at http://deep.test/page is beyond what a page may hold: nesting beyond 512 "
                     "levels flattened"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

TEST_F(DuktapePageTest, TheScriptBudgetComesFromTheSettings) {
  EXPECT_EQ(web::DuktapeEngine::optionsFromSettings().scriptBudget.count(), 5000);
  ns::Settings::shared().setOverrideForTesting(web::DuktapeEngine::kScriptBudgetSetting, ns::num(250));
  EXPECT_EQ(web::DuktapeEngine::optionsFromSettings().scriptBudget.count(), 250);
  ns::Settings::shared().setOverrideForTesting(web::DuktapeEngine::kScriptBudgetSetting, ns::num(0));
  EXPECT_EQ(web::DuktapeEngine::optionsFromSettings().scriptBudget.count(), 0);
  ns::Settings::shared().clearOverridesForTesting();
}

}  // namespace
