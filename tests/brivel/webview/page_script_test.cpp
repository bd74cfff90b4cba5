// The container's page script (resources/brivel.js) on the real script
// engine: its queue and signal, batches, callbacks, page events and log
// forwarding; and a whole call through the bridge.
#include <gtest/gtest.h>

#include "platform/foundation/json.h"
#include "platform/foundation/settings.h"
#include "platform/web/duktape_engine.h"
#include "webview_test_support.h"

using namespace webviewtest;

namespace {

constexpr const char* kSignal = "decide hynative://";

// A page on the Duktape engine with the page script evaluated in it; the
// web view's delegate records the page's signals (no bridge).
class PageScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerBridgeObjects();
    view = HYWebView::make(rt::Rect{{0, 0}, {320, 100}});
    view->setEngineFactory(web::DuktapeEngine::factory());
    view->setResourceLoader(std::make_shared<MemoryLoader>());
    delegate = std::make_shared<RecordingDelegate>();
    view->setDelegate(delegate);
    view->loadHTMLString("<html><body><p>page</p></body></html>", net::URL::URLWithString("http://page.test/"));
    ASSERT_TRUE(pump([&] { return delegate->count("finish") == 1; }));
    std::make_shared<HYApiBridge>();  // a new bridge reads the page script
    std::optional<std::string> script = HYApiBridge::pageScript();
    ASSERT_TRUE(script);
    pageScript = *script;
    eval(pageScript);
    drain();
  }
  std::string eval(const std::string& script) { return view->stringByEvaluatingJavaScriptFromString(script); }
  // The number of messages in the next batch; -1 for the empty answer.
  int nextBatchSize() {
    std::string answer = eval("ApiBridge.fetchMessages()");
    if (answer.empty()) return -1;
    return std::stoi(eval("JSON.parse(" + ns::JSON::write(ns::str(answer), {.allowFragments = true}).value() +
                          ").length"));
  }

  rt::Ref<HYWebView> view;
  rt::Ref<RecordingDelegate> delegate;
  std::string pageScript;
};

}  // namespace

TEST_F(PageScriptTest, DefinesTheGlobalsAndReportsTheBridgeReady) {
  EXPECT_EQ(eval("typeof WebViewJSBridge == 'object'"), "true");
  EXPECT_EQ(eval("typeof ApiBridge.fetchMessages + typeof jsBridgeClient.onHitPageBottom"), "functionfunction");
  EXPECT_EQ(eval("var m = JSON.parse(ApiBridge.fetchMessages())[0]; m.clz + '.' + m.method + ' ' + typeof m.args.callbackId"),
            "ApiBridge.onBridgeInitComplete number");
  EXPECT_EQ(eval("ApiBridge.fetchMessages()"), "");
}

TEST_F(PageScriptTest, SignalsOnceWhenTheQueueTurnsNonEmptyAndHandsOverBoundedBatches) {
  EXPECT_EQ(delegate->count(kSignal), 1u);  // the ready report
  eval("for (var i = 0; i < 120; i++) ApiBridge.call('M', 'm', {i: i});");
  drain();
  EXPECT_EQ(delegate->count(kSignal), 1u);
  EXPECT_EQ(nextBatchSize(), 50);
  EXPECT_EQ(nextBatchSize(), 50);
  EXPECT_EQ(nextBatchSize(), 21);
  EXPECT_EQ(nextBatchSize(), -1);
  eval("ApiBridge.call('M', 'm')");
  drain();
  EXPECT_EQ(delegate->count(kSignal), 2u);
  EXPECT_EQ(eval("ApiBridge.fetchMessages()"), "[{\"clz\":\"M\",\"method\":\"m\",\"args\":{}}]");
}

// A long queue is fetched batch by batch in work that grows with the batch,
// not with the queue: the array elements that the array methods copy or
// move while 20,000 queued calls are fetched are counted (a wrapper around
// each method that can take from the front of an array), and stay within a
// few times the queue's length; taking every batch from the front of the
// whole queue moves the rest of the queue at each fetch, a hundred times
// that here. The contract stays: the pending count, batches of 50 in order,
// one signal when the queue turns non-empty. (How long a long queue takes
// is measured in bench/bridge.)
TEST_F(PageScriptTest, ALongQueueIsFetchedInOrderInWorkThatGrowsWithTheBatchNotTheQueue) {
  // In evaluations of a few thousand calls each, so that none comes near a
  // script budget on a slow machine.
  eval("ApiBridge.fetchMessages(); var queued = 0;");
  for (int part = 0; part < 8; ++part)
    eval("for (var i = queued; i < queued + 2500; i++) ApiBridge.call('M', 'm', {i: i}); queued = i;");
  eval("var moved = 0;"
       "(function () {"
       "  var length = function (a) { return a.length >>> 0; };"
       "  var from = function (a, at) { at = Number(at) || 0; return at < 0 ? Math.max(length(a) + at, 0)"
       "                                                            : Math.min(at, length(a)); };"
       "  var costs = {"
       "    slice: function (a, args) {"
       "      var end = args.length > 1 && args[1] !== undefined ? from(a, args[1]) : length(a);"
       "      return Math.max(end - from(a, args[0]), 0); },"
       "    splice: function (a, args) { return length(a) - from(a, args[0]) + args.length; },"
       "    shift: function (a) { return length(a); },"
       "    unshift: function (a, args) { return length(a) + args.length; },"
       "    concat: function (a, args) { var n = length(a);"
       "      for (var i = 0; i < args.length; i++) n += Array.isArray(args[i]) ? args[i].length : 1; return n; },"
       "    copyWithin: function (a) { return length(a); }"
       "  };"
       "  Object.keys(costs).forEach(function (name) {"
       "    var original = Array.prototype[name];"
       "    if (typeof original !== 'function') return;"
       "    Array.prototype[name] = function () { moved += costs[name](this, arguments);"
       "                                          return original.apply(this, arguments); };"
       "  });"
       "})();");
  // Every batch is read back: 50 records, in the order queued; twenty
  // batches per evaluation.
  eval("var queued = ApiBridge.prepareProcessingMessages(), fetches = 0, inOrder = true, half, done = false;"
       "function fetchSome() {"
       "  for (var n = 0; n < 20; n++) {"
       "    var text = ApiBridge.fetchMessages();"
       "    if (text === '') return done = true;"
       "    var batch = JSON.parse(text);"
       "    if (batch.length !== 50 || batch[0].args.i !== fetches * 50 || batch[49].args.i !== fetches * 50 + 49)"
       "      inOrder = false;"
       "    if (++fetches === 200) half = ApiBridge.prepareProcessingMessages();"
       "  }"
       "  return false;"
       "}");
  int evaluations = 0;
  while (eval("fetchSome()") != "true" && ++evaluations < 1000) {
  }
  std::string result = eval("[queued, fetches, inOrder, half, ApiBridge.prepareProcessingMessages()].join(' ')");
  EXPECT_EQ(result, "20000 400 true 10000 0");
  int moved = std::stoi(eval("moved"));
  EXPECT_GE(moved, 20000);  // every message leaves through a slice: the count sees the fetches
  EXPECT_LE(moved, 3 * 20000);
  drain();
  EXPECT_EQ(delegate->count(kSignal), 2u);  // the ready report, then the first of the 20,000
  eval("ApiBridge.call('M', 'again')");
  drain();
  EXPECT_EQ(delegate->count(kSignal), 3u);
  EXPECT_EQ(eval("ApiBridge.prepareProcessingMessages()"), "1");
  EXPECT_EQ(eval("ApiBridge.fetchMessages()"), "[{\"clz\":\"M\",\"method\":\"again\",\"args\":{}}]");
}

TEST_F(PageScriptTest, CallbacksRunByIdForEveryAnswerAndAThrowingOneHarmsNoOther) {
  eval("ApiBridge.fetchMessages(); window.got = [];"
       "var a = ApiBridge.call('M', 'm', {x: 1}, function (v) { got.push('a:' + JSON.stringify(v)); });"
       "var b = ApiBridge.call('M', 'm', {}, function () { throw new Error('boom'); });"
       "var c = ApiBridge.call('M', 'm', {}, function (v) { got.push('c:' + v); });");
  EXPECT_EQ(eval("JSON.stringify(JSON.parse(ApiBridge.fetchMessages())[0].args)"), "{\"x\":1,\"callbackId\":" +
                                                                                     eval("a") + "}");
  eval("ApiBridge.onCallback(a, {\"k\":1}); ApiBridge.onCallback(a, {\"k\":2});"
       "ApiBridge.onCallback(b, 1); ApiBridge.onCallback(c, 3);"
       "ApiBridge.onCallback(99999, 0); ApiBridge.onCallback((null), {\"info\":\"OK!\"});");
  // A handler may answer one call several times: each answer is heard.
  EXPECT_EQ(eval("JSON.stringify(got)"), "[\"a:{\\\"k\\\":1}\",\"a:{\\\"k\\\":2}\",\"c:3\"]");
}

TEST_F(PageScriptTest, ACallWithoutAJSONFormFailsAtTheCallAndCostsTheQueueNothing) {
  // More than one batch queued, so a lost batch would also strand the rest:
  // the queue never turns non-empty again to signal.
  eval("ApiBridge.fetchMessages(); window.failures = [];"
       "for (var i = 0; i < 60; i++) ApiBridge.call('M', 'before', {i: i});");
  struct Case {
    const char* name;
    const char* args;
  };
  const Case cases[] = {
      {"a cycle", "(function () { var c = {}; c.self = c; return {c: c}; })()"},
      {"a throwing toJSON", "{v: {toJSON: function () { throw new Error('no'); }}}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(eval(std::string("try { ApiBridge.call('M', 'bad', ") + c.args +
                   ", function () { failures.push('called'); }); 'queued' } catch (e) { 'threw' }"),
              "threw");
  }
  eval("ApiBridge.call('M', 'after')");
  std::string methods;
  for (int batch = 0; batch < 3; ++batch) {
    methods += eval("var b = ApiBridge.fetchMessages(); b ? JSON.parse(b).map(function (m) { return m.method; })"
                    ".join() + ';' : ''");
  }
  std::string expected;
  for (int i = 0; i < 50; ++i) expected += i ? ",before" : "before";
  expected += ";";
  for (int i = 0; i < 10; ++i) expected += "before,";
  expected += "after;";
  EXPECT_EQ(methods, expected);
  // The failed calls left no callback behind.
  eval("ApiBridge.onCallback(2, 0); ApiBridge.onCallback(3, 0);");
  EXPECT_EQ(eval("failures.length"), "0");
}

TEST_F(PageScriptTest, EvaluatingItAgainKeepsTheFirstBridgeAndItsQueue) {
  eval("ApiBridge.call('M', 'kept')");
  eval(pageScript);
  EXPECT_EQ(eval("JSON.parse(ApiBridge.fetchMessages()).length"), "2");
}

TEST_F(PageScriptTest, ScrollEventsReachThePagesListeners) {
  eval("window.ev = [];"
       "WebViewJSBridge.on('pageScroll', function (e) { ev.push([e.x, e.y, e.width, e.height].join()); });"
       "WebViewJSBridge.on('hitPageBottom', function (e) { ev.push('bottom ' + e.y); });");
  HYApiBridge::callbackJSOnPageScroll(view, 0, 12.5, 320, 100);
  HYApiBridge::callbackJSOnHitPageBottom(view, 900);
  drain();
  EXPECT_EQ(eval("ev.join('|')"), "0,12.5,320,100|bottom 900");
}

TEST_F(PageScriptTest, PageLogLinesGoToTheContainerOnlyWhileTheLogIsOpen) {
  eval("ApiBridge.fetchMessages();"
       "jsBridgeClient.openJSLog(); console.log('hi', {a: 1});"
       "jsBridgeClient.closeJSLog(); console.log('quiet');");
  EXPECT_EQ(eval("ApiBridge.fetchMessages()"),
            "[{\"clz\":\"ApiBridge\",\"method\":\"JSLog\",\"args\":{\"msg\":\"hi {\\\"a\\\":1}\"}}]");
}

// The queue holds at most 100,000 calls and the page at most 100,000
// callbacks waiting for answers: a call past either throws a RangeError to
// its caller, and each refusal is logged once per page (a JSLog call that
// no bound refuses).
TEST_F(PageScriptTest, TheQueueAndTheWaitingCallbacksAreBounded) {
  eval("ApiBridge.fetchMessages(); var queued = 0;"
       "function refusedCall(withCallback) {"
       "  try { ApiBridge.call('M', 'over', {}, withCallback ? function () {} : undefined); return 'queued'; }"
       "  catch (e) { return e instanceof RangeError ? 'refused' : 'threw ' + e; } }"
       "function logLines(batches) { var n = 0, t;"
       "  for (var b = 0; b !== batches && (t = ApiBridge.fetchMessages()) !== ''; b++)"
       "    JSON.parse(t).forEach(function (m) { if (m.method === 'JSLog') n++; });"
       "  return n; }");
  // A whole queue is fetched over several evaluations, each well within the
  // budget also on a slow build.
  auto drainLogLines = [&] {
    long lines = 0;
    while (eval("ApiBridge.prepareProcessingMessages()") != "0") lines += std::stol(eval("logLines(100)"));
    return lines;
  };
  for (int part = 0; part < 20; ++part)
    eval("for (var i = 0; i < 5000; i++) ApiBridge.call('M', 'm', {i: i}); queued += 5000;");
  EXPECT_EQ(eval("ApiBridge.prepareProcessingMessages()"), "100000");
  EXPECT_EQ(eval("refusedCall(false) + ' ' + refusedCall(true)"), "refused refused");
  EXPECT_EQ(eval("ApiBridge.prepareProcessingMessages()"), "100001");  // the one log line
  EXPECT_EQ(drainLogLines(), 1);
  EXPECT_EQ(eval("refusedCall(false)"), "queued");

  // Callbacks that no answer releases: the 100,001st is refused, a call
  // without one still goes.
  // The page's ready report waits for its answer too: 99,999 more fit.
  eval("logLines(); var ids = [];");
  for (int part = 0; part < 20; ++part)
    eval("for (var i = 0; i < " + std::string(part < 19 ? "5000" : "4999") +
         "; i++) ids.push(ApiBridge.call('M', 'm', {}, function () {})); logLines();");
  EXPECT_EQ(eval("ids.length"), "99999");
  EXPECT_EQ(eval("refusedCall(true) + ' ' + refusedCall(true) + ' ' + refusedCall(false)"), "refused refused queued");
  EXPECT_EQ(eval("logLines()"), "1");
  // An answer does not release a module's callback (it may answer again),
  // but at the bound a new callback takes the place of the one answered
  // longest ago, so a page that lives long goes on calling.
  eval("ApiBridge.onCallback(ids[0], 1);");
  EXPECT_EQ(eval("refusedCall(true) + ' ' + refusedCall(true)"), "queued refused");
  EXPECT_EQ(eval("logLines()"), "0");
}

// The callbacks of the container's handlers that answer once go with their
// answer; a module's callback hears every answer.
TEST_F(PageScriptTest, OnlyTheCallbacksOfHandlersThatAnswerOnceGoWithTheirAnswer) {
  eval("ApiBridge.fetchMessages(); window.heard = [];"
       "var once = ApiBridge.call('jsBridgeClient', 'commonApi', {}, function (v) { heard.push('common'); });"
       "var ready = ApiBridge.call('ApiBridge', 'onBridgeInitComplete', {}, function (v) { heard.push('ready'); });"
       "var share = ApiBridge.call('ZShare', 'send', {}, function (v) { heard.push('share ' + v); });"
       "[once, ready, share].forEach(function (id) { ApiBridge.onCallback(id, 1); ApiBridge.onCallback(id, 2); });");
  EXPECT_EQ(eval("heard.join()"), "common,ready,share 1,share 2");
}

// A call's message is at most 16 MiB of UTF-8 (the container reads no
// larger fetch answer): a larger one throws a RangeError, is logged once
// and costs the queue nothing; a batch ends before its text would pass the
// bound.
// Texts of several MiB take the headless engine a while under the
// sanitizers on a busy machine: a budget to match.
class LargeMessageTest : public PageScriptTest {
 protected:
  void SetUp() override {
    ns::Settings::shared().setOverrideForTesting(web::DuktapeEngine::kScriptBudgetSetting, ns::num(120000));
    PageScriptTest::SetUp();
  }
  void TearDown() override { ns::Settings::shared().clearOverridesForTesting(); }
};

TEST_F(LargeMessageTest, ALargeMessageIsRefusedAndBatchesStayWithinTheBound) {
  eval("ApiBridge.fetchMessages(); function text(unit, n) { var s = unit; while (s.length * 2 <= n) s += s;"
       "  return s + s.substring(0, n - s.length); }"
       "function tried(args) { try { ApiBridge.call('M', 'big', args, function () {}); return 'queued'; }"
       "  catch (e) { return e instanceof RangeError ? 'refused' : 'threw ' + e; } }");
  struct Case {
    const char* name;
    const char* args;
    const char* outcome;
  };
  const Case cases[] = {
      {"a text over the bound", "{data: text('a', 16 * 1024 * 1024 + 1)}", "refused"},
      {"UTF-8 over the bound", "{data: {nested: text('\\u4e2d', 6 * 1024 * 1024)}}", "refused"},
      {"a text within the bound", "{data: text('a', 6 * 1024 * 1024)}", "queued"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(eval(std::string("tried(") + c.args + ")"), c.outcome);
  }
  eval("tried({data: text('b', 6 * 1024 * 1024)}); tried({data: text('c', 6 * 1024 * 1024)});"
       "ApiBridge.call('M', 'small');");
  // The refusal's one log line went first; then 6 + 6 MiB, then 6 MiB and
  // the small call (the methods of each batch, read without parsing it).
  eval("function methods(t) { var out = [], at = 0, key = '\"method\":\"';"
       "  while ((at = t.indexOf(key, at)) >= 0) { at += key.length; out.push(t.substring(at, t.indexOf('\"', at))); }"
       "  return out.join() + ' ' + t.length; }");
  std::vector<std::string> batches;
  for (int i = 0; i < 3; ++i) batches.push_back(eval("var t = ApiBridge.fetchMessages(); t ? methods(t) : ''"));
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].substr(0, batches[0].find(' ')), "JSLog,big,big");
  EXPECT_EQ(batches[1].substr(0, batches[1].find(' ')), "big,small");
  EXPECT_EQ(batches[2], "");
  EXPECT_LE(std::stoll(batches[0].substr(batches[0].find(' ') + 1)), 16ll << 20);
}

// Console lines are forwarded at most 100 a second; the rest stay in the
// page's console, with one log line saying so.
TEST_F(PageScriptTest, ConsoleLinesAreForwardedAtABoundedRate) {
  eval("ApiBridge.fetchMessages(); jsBridgeClient.openJSLog();"
       "for (var i = 0; i < 1000; i++) console.log('line ' + i);"
       "var lines = 0, notices = 0, t;"
       "while ((t = ApiBridge.fetchMessages()) !== '') JSON.parse(t).forEach(function (m) {"
       "  if (/^line /.test(m.args.msg)) lines++; else if (/not forwarded/.test(m.args.msg)) notices++; });");
  // Within one second, or across the turn of one on a slow machine.
  int lines = std::stoi(eval("lines"));
  EXPECT_GE(lines, 100);
  EXPECT_LE(lines, 200);
  EXPECT_EQ(eval("notices"), "1");
}

// A call from the page through the real pump to a registered module and back.
TEST(PageScriptBridge, APageCallReachesItsHandlerAndTheAnswerReachesThePage) {
  registerBridgeObjects();
  TestModule::calls().clear();
  auto view = HYWebView::make(rt::Rect{{0, 0}, {320, 480}});
  view->setEngineFactory(web::DuktapeEngine::factory());
  view->setResourceLoader(std::make_shared<MemoryLoader>());
  auto delegate = std::make_shared<RecordingDelegate>();
  auto bridge = HYJSBridge::make(view, delegate);
  view->loadHTMLString("<html><body></body></html>", net::URL::URLWithString("http://page.test/"));
  ASSERT_TRUE(pump([&] { return view->isDocumentReady(); }));
  view->stringByEvaluatingJavaScriptFromString(
      "ApiBridge.call('TestModule', 'echo', {info: {a: [1, 'x\\u2028y']}},"
      "  function (v) { window.answer = JSON.stringify(v); });");
  ASSERT_TRUE(pump([&] { return !view->stringByEvaluatingJavaScriptFromString("window.answer || ''").empty(); }));
  EXPECT_EQ(view->stringByEvaluatingJavaScriptFromString(
                "var v = JSON.parse(window.answer); v.a.length === 2 && v.a[0] === 1 && v.a[1] === 'x\\u2028y'"),
            "true");
  ASSERT_EQ(TestModule::calls().size(), 1u);
  EXPECT_EQ(TestModule::calls()[0].rfind("echo info:", 0), 0u);
}
