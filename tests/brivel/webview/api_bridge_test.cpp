// The bridge on a web view with the fake engine: the signal and the pump,
// dispatch to class and object handlers, the pump's guards, the sender
// allow-list, page-script injection, delegate forwarding, ownership and the
// built-in handlers of "ApiBridge" and "jsBridgeClient".
#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>

#include "brivel/bridge/HYRegister.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/trace.h"
#include "webview_test_support.h"

using namespace webviewtest;

namespace {

// The pump evaluates kPrepare once at the start of each series of fetches and then kFetch
// repeatedly; a fetch answered with empty text ends the series.
constexpr const char* kPrepare = "ApiBridge.prepareProcessingMessages()";
constexpr const char* kFetch = "ApiBridge.fetchMessages()";

// Builds one queued-call record as JSON text; args is pasted in as raw JSON and left out when
// empty, so record("TestModule", "record", "{\"n\":1}") gives
// {"clz":"TestModule","method":"record","args":{"n":1}}.
std::string record(const std::string& clz, const std::string& method, const std::string& args = "") {
  std::string r = "{\"clz\":\"" + clz + "\",\"method\":\"" + method + "\"";
  if (!args.empty()) r += ",\"args\":" + args;
  return r + "}";
}

// Joins records into a JSON array, the form a fetch answers with; no records give "[]".
std::string batch(const std::vector<std::string>& records) {
  std::string out = "[";
  for (size_t i = 0; i < records.size(); ++i) out += (i ? "," : "") + records[i];
  return out + "]";
}

}  // namespace

// ---------------------------------------------------------------------------
// Signal and pump

class ApiBridgePump : public BridgeFixture {};

// The pump runs whatever the delegate decides: both values of allow give the same prepare and
// single empty fetch, and signal hands back the delegate's flag after passing it the whole URL.
TEST_F(ApiBridgePump, EmptyQueueRunsPrepareAndOneFetchThenAnswersWithTheDelegatesFlag) {
  for (bool allow : {true, false}) {
    SCOPED_TRACE(allow);
    engine().clearEvaluatedScripts();
    delegate->events.clear();
    delegate->allow = allow;
    EXPECT_EQ(signal("hynative://anything/at?all"), allow);
    EXPECT_EQ(scripts(), (std::vector<std::string>{kPrepare, kFetch}));
    EXPECT_EQ(delegate->events, std::vector<std::string>{"decide hynative://anything/at?all"});
  }
}

// The scheme must match in exact case and length, and a host of that name under http does not
// count; these navigations still reach the delegate, which allows them here.
TEST_F(ApiBridgePump, OnlyTheExactSchemeSignals) {
  for (const char* url : {"HYNATIVE://x", "hynatives://x", "http://hynative/x"}) {
    SCOPED_TRACE(url);
    engine().clearEvaluatedScripts();
    EXPECT_TRUE(signal(url));
    EXPECT_TRUE(scripts().empty());
  }
}

// Without a delegate the navigation decision is false for any URL and navigation type, the signal
// scheme included.
TEST(ApiBridgeDecision, WithoutADelegateEveryNavigationIsRefused) {
  registerBridgeObjects();
  auto view = HYWebView::make();
  view->setEngineFactory(web::FakeEngine::factory());
  auto bridge = HYJSBridge::make(view, nullptr);
  EXPECT_FALSE(bridge->apiBridge()->webView_shouldStartLoadWithRequest(view, requestFor("http://a.test/"), 0));
  EXPECT_FALSE(bridge->apiBridge()->webView_shouldStartLoadWithRequest(view, requestFor("hynative://x"), 5));
}

TEST_F(ApiBridgePump, DispatchesABatchInOrderAndFetchesUntilEmpty) {
  fetchAnswers = {batch({record("TestModule", "record", "{\"n\":1}"), record("TestModule", "record", "{\"n\":2}"),
                         record("TestModule", "record", "{\"n\":3}")}),
                  batch({record("TestModule", "record", "{\"n\":4}")})};
  // Trace: a prepare, a fetch with three records, a fetch with one, and a third fetch that finds
  // nothing and ends the pump, with the handlers called in record order.
  signal();
  EXPECT_EQ(TestModule::calls(), (std::vector<std::string>{"record n:1;", "record n:2;", "record n:3;", "record n:4;"}));
  EXPECT_EQ(scripts(), (std::vector<std::string>{kPrepare, kFetch, kFetch, kFetch}));
}

// A page that signals in a loop with nothing queued costs a few pumps per
// turn of the run loop: past kMaxEmptySignalsPerTurn, the signals wait for
// the tasks queued before them and are handled by one pump after them. A
// signal that finds calls queued is pumped at once, whatever came before.
TEST_F(ApiBridgePump, SignalsWithNothingQueuedAreCoalescedPastAFewPerTurn) {
  constexpr int kFew = HYApiBridge::kMaxEmptySignalsPerTurn;
  // Running the loop first starts the flood on a turn of its own, where no empty signal has been
  // counted yet.
  dispatch::RunLoop::main().runFor(20);  // a turn of its own
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(signal("hynative://flood/" + std::to_string(i)), true);
  // Only the first kFew signals of the turn are pumped inline, each a prepare and one empty fetch;
  // the rest wait.
  EXPECT_EQ(evaluated(kPrepare), size_t{kFew});
  EXPECT_EQ(evaluated(kFetch), size_t{kFew});
  // The queued tasks run: one pump for all the waiting signals.
  engine().clearEvaluatedScripts();
  // The waiting signals share one pump that finds this batch: a prepare, a fetch with the record
  // and a fetch that ends it.
  fetchAnswers = {batch({record("TestModule", "record", "{\"n\":1}")})};
  dispatch::RunLoop::main().runFor(20);
  EXPECT_EQ(scripts(), (std::vector<std::string>{kPrepare, kFetch, kFetch}));
  EXPECT_EQ(TestModule::calls(), std::vector<std::string>{"record n:1;"});
  // Calls queued are handled at once, however many signals came before.
  engine().clearEvaluatedScripts();
  // Each signal here finds a record, so all 2 * kFew are pumped inline with their own prepare,
  // though that is more than kFew in one turn.
  for (int i = 0; i < 2 * kFew; ++i) {
    fetchAnswers = {batch({record("TestModule", "record", "{\"n\":2}")})};
    signal();
  }
  EXPECT_EQ(TestModule::calls().size(), size_t{1 + 2 * kFew});
  EXPECT_EQ(evaluated(kPrepare), size_t{2 * kFew});
}

TEST_F(ApiBridgePump, TheSignalArrivesThroughTheWebViewsNavigationDecision) {
  fetchAnswers = {batch({record("TestModule", "record", "{\"via\":\"navigation\"}")})};
  // The fake engine's navigation passes through the web view's decision to the bridge; pump turns
  // the loop until the handler has run.
  ASSERT_TRUE(engine().navigate("hynative://queue", web::NavigationType::Other, false));
  ASSERT_TRUE(pump([&] { return !TestModule::calls().empty(); }));
  EXPECT_EQ(TestModule::calls(), std::vector<std::string>{"record via:navigation;"});
}

TEST_F(ApiBridgePump, ObjectHandlersServeNamesWhoseClassHasNoClassLevelHandler) {
  auto object = std::make_shared<TestObject>();
  // registObject must succeed before records for the object are queued.
  ASSERT_TRUE(HYJSBridge::registObject(object));
  fetchAnswers = {batch({
      record("TestObject", "open", "{\"a\":1}"),
      // The class and the object both answer "ping:argList:": the class wins.
      record("TestObject", "ping"),
      // "XMLHttpRequest" has no class-level handlers: its object answers
      // (an open without a method is refused).
      record("XMLHttpRequest", "open", "{\"id\":1}"),
      record("TestModule", "record", "{\"last\":true}"),
  })};
  signal();
  EXPECT_EQ(object->calls, std::vector<std::string>{"object open a:1;"});
  EXPECT_EQ(TestModule::calls(), (std::vector<std::string>{"class ping", "record last:1;"}));
  // The refused open answers the page by evaluating deleteObject for its id, and the batch goes on
  // to the last record.
  EXPECT_EQ(evaluated("XMLHttpRequest.deleteObject(1)"), 1u);
  // Removing the object keeps it from serving names in later tests.
  HYJSBridge::removeObject(object);
}

TEST_F(ApiBridgePump, ARegistrationOrRemovalCountsFromTheNextRecordOfTheSameBatch) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> calls;
  };
  // Each case changes the tables from inside the first record's handler, and the next records of
  // the same batch must see it: a name registered is served, a removed name is dropped, and
  // removing the caller's own name drops its next record.
  const Case cases[] = {
      {"registered", [] { HYJSBridge::registClass(&TestModule::classObject(), "Later"); },
       {"hook ", "record n:1;", "record n:2;"}},
      {"removed", [] { HYJSBridge::removeClass("Later"); }, {"hook ", "record n:1;"}},
      {"the caller's name removed", [] { HYJSBridge::removeClass("TestModule"); }, {"hook ", "record n:2;"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HYJSBridge::registClass(&TestModule::classObject(), "TestModule");
    HYJSBridge::registClass(&TestModule::classObject(), "Later");
    // For the registration case Later must start absent, so that the hook's registration is the
    // only one.
    if (std::string(c.name) == "registered") HYJSBridge::removeClass("Later");
    TestModule::calls().clear();
    TestModule::hook() = [&](const rt::Ref<HYWebView>&, const rt::Ref<HYArgList>&) { c.change(); };
    fetchAnswers = {batch({record("TestModule", "hook"), record("TestModule", "record", R"({"n":1})"),
                           record("Later", "record", R"({"n":2})")})};
    // The names are looked up once before the batch, so the change is one
    // that a table must notice.
    HYRegister::handlerFor("Later", "record");
    HYRegister::handlerFor("TestModule", "record");
    signal();
    EXPECT_EQ(TestModule::calls(), c.calls);
    TestModule::hook() = nullptr;
  }
  // Leaves Later unregistered and TestModule registered for later tests, since the last case
  // removed TestModule.
  HYJSBridge::removeClass("Later");
  HYJSBridge::registClass(&TestModule::classObject(), "TestModule");
}

TEST_F(ApiBridgePump, UnknownNamesAreDroppedWithoutALogLineAndThePumpGoesOn) {
  LogCapture log;
  ns::Trace::Capture trace;
  fetchAnswers = {batch({
      record("NoSuchModule", "record"),
      record("TestModule", "noSuchMethod"),
      record("TestModule", "record:argList:x"),
      "{\"clz\":\"TestModule\"}",
      "{\"method\":\"record\"}",
      record("TestModule", "record", "{\"ok\":1}"),
  })};
  signal();
  // Each bad record is skipped on its own and the good one still runs, so an unknown name never
  // ends the batch; a method given in selector form with extra text finds no handler either.
  EXPECT_EQ(TestModule::calls(), std::vector<std::string>{"record ok:1;"});
  EXPECT_TRUE(log.lines().empty());
  // Only the trace names each dropped call, by module and method; a record
  // without a module has nothing to name.
  EXPECT_EQ(trace.lines(), (std::vector<std::string>{
                               "bridge dropped NoSuchModule record: no handler",
                               "bridge dropped TestModule noSuchMethod: no handler",
                               "bridge dropped TestModule record:argList:x: no handler",
                               "bridge dropped TestModule (no method): no handler",
                               "bridge TestModule record",
                           }));
}

// A record with no args key still dispatches; the handler gets an empty list, shown by nothing
// after the method name.
TEST_F(ApiBridgePump, ARecordWithoutArgsReachesItsHandlerWithAnEmptyList) {
  fetchAnswers = {batch({record("TestModule", "record")})};
  signal();
  EXPECT_EQ(TestModule::calls(), std::vector<std::string>{"record "});
}

// The fetch answer must parse as a JSON array: plain text, null, a lone object, a number or a JSON
// string holding "[]" each stop the pump after one fetch, with a log line naming the reason.
TEST_F(ApiBridgePump, StopsAtTheFirstAnswerThatIsNoArrayOfRecords) {
  struct Case {
    const char* answer;
    const char* logged;
  };
  const Case cases[] = {
      {"not json", "not JSON"},
      {"null", "not an array"},
      {"{\"clz\":\"TestModule\",\"method\":\"record\"}", "not an array"},
      {"42", "not an array"},
      {"\"[]\"", "not an array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    LogCapture log;
    engine().clearEvaluatedScripts();
    TestModule::calls().clear();
    // The good batch behind the bad answer would come from a second fetch; the empty call list
    // shows the pump stopped before it.
    fetchAnswers = {c.answer, batch({record("TestModule", "record")})};
    signal();
    EXPECT_EQ(evaluated(kFetch), 1u);
    EXPECT_TRUE(TestModule::calls().empty());
    EXPECT_TRUE(log.logged(c.logged));
    fetchAnswers.clear();
  }
}

// Elements of the array that are not well-formed records are skipped one by one; the test expects
// four skip lines and only the final record to reach its handler.
TEST_F(ApiBridgePump, ElementsThatAreNotRecordsAreSkippedWithALogLine) {
  LogCapture log;
  fetchAnswers = {"[1,\"x\",null,[],{\"clz\":\"TestModule\",\"method\":\"record\",\"args\":5}," +
                  record("TestModule", "record", "{\"kept\":1}") + "]"};
  signal();
  EXPECT_EQ(TestModule::calls(), std::vector<std::string>{"record kept:1;"});
  size_t skipped = 0;
  for (const auto& line : log.lines()) skipped += line.find("message skipped") != std::string::npos;
  EXPECT_EQ(skipped, 4u);
}

TEST_F(ApiBridgePump, ASignalDuringThePumpIsHandledAfterIt) {
  // Two ways a signal reaches the bridge while a handler runs: a direct
  // delegate call, and a page navigation served by a nested run of the loop.
  // Time stands still, so that a handler slow on a busy machine cannot use
  // up the pump's time slice and move the second pump to a later turn (the
  // fixture puts the clock back).
  HYApiBridge::setClockForTesting([] { return std::chrono::steady_clock::time_point{}; });
  for (bool nestedRunLoop : {false, true}) {
    SCOPED_TRACE(nestedRunLoop);
    engine().clearEvaluatedScripts();
    TestModule::calls().clear();
    // depth counts the hook calls open at once; deepest stays 1 only if the second signal's pump
    // never starts inside the handler.
    int depth = 0, deepest = 0;
    size_t preparesDuringHandler = 0;
    TestModule::hook() = [&](const rt::Ref<HYWebView>&, const rt::Ref<HYArgList>&) {
      deepest = std::max(deepest, ++depth);
      if (nestedRunLoop) {
        // The navigation is signalled through the engine and served by draining the loop from
        // inside the handler.
        engine().navigate("hynative://again", web::NavigationType::Other, false);
        drain();
      } else {
        EXPECT_TRUE(signal("hynative://again"));
      }
      // Still 1 here: the second signal ran no prepare while the first pump was under way.
      preparesDuringHandler = evaluated(kPrepare);
      --depth;
    };
    // The second signal's pump finds a record that the first pump left.
    fetchAnswers = {batch({record("TestModule", "hook")}), "", batch({record("TestModule", "record")})};
    signal();
    EXPECT_EQ(deepest, 1);
    EXPECT_EQ(preparesDuringHandler, 1u);
    EXPECT_EQ(scripts(), (std::vector<std::string>{kPrepare, kFetch, kFetch, kPrepare, kFetch, kFetch}));
    EXPECT_EQ(TestModule::calls(), (std::vector<std::string>{"hook ", "record "}));
    TestModule::hook() = nullptr;
  }
}

// A page that answers "[]" for an empty queue, for ever: a few empty batches
// in a row end the pump, with no further pump posted and one log line per
// page; records between empty batches are still handled.
TEST_F(ApiBridgePump, EmptyBatchesInARowEndThePump) {
  LogCapture log;
  fetchAnswers.assign(1000, "[]");  // as good as for ever
  for (int signalIndex = 0; signalIndex < 2; ++signalIndex) {
    engine().clearEvaluatedScripts();
    EXPECT_TRUE(signal());
    // Each pump stops after exactly kMaxEmptyBatches empty answers in a row.
    EXPECT_EQ(evaluated(kFetch), static_cast<size_t>(HYApiBridge::kMaxEmptyBatches));
    drain();  // nothing more was posted
    // No further pump was posted, so draining the loop adds no fetch.
    EXPECT_EQ(evaluated(kFetch), static_cast<size_t>(HYApiBridge::kMaxEmptyBatches));
  }
  size_t lines = 0;
  for (const auto& line : log.lines()) lines += line.find("empty batches in a row") != std::string::npos;
  // The second signal on the same page adds no second warning line.
  EXPECT_EQ(lines, 1u);

  engine().clearEvaluatedScripts();
  // The empty answers here never reach kMaxEmptyBatches in a row, so both records are handled.
  fetchAnswers = {"[]", "[]", batch({record("TestModule", "record")}), "[]", "[]", batch({record("TestModule", "record")})};
  signal();
  EXPECT_EQ(TestModule::calls().size(), 2u);
  EXPECT_EQ(evaluated(kFetch), 7u);  // the six answers, then the empty text
}

TEST_F(ApiBridgePump, OnePumpDrainsABoundedNumberOfBatchesAndPostsTheRest) {
  // Time stands still: only the batch bound ends a pump (the fixture puts
  // the clock back).
  HYApiBridge::setClockForTesting([] { return std::chrono::steady_clock::time_point{}; });
  // With K = kMaxBatchesPerPump there are 2K + 10 batches: the first pump handles K, a posted pump
  // the next K, and a third fetches the last 10 plus the empty answer, hence the series K, K and
  // 11.
  const size_t total = 2 * HYApiBridge::kMaxBatchesPerPump + 10;
  for (size_t i = 0; i < total; ++i) fetchAnswers.push_back(batch({record("TestModule", "record")}));
  EXPECT_TRUE(signal());
  // The first pump stops at the batch bound before the loop turns.
  EXPECT_EQ(TestModule::calls().size(), static_cast<size_t>(HYApiBridge::kMaxBatchesPerPump));
  // Other work of the main run loop runs between the further pumps.
  size_t seenByOtherTask = 0;
  // A task posted now runs between the posted pumps, so it sees some of the calls but not all of
  // them.
  dispatch::RunLoop::main().post([&] { seenByOtherTask = TestModule::calls().size(); });
  ASSERT_TRUE(pump([&] { return TestModule::calls().size() == total && seenByOtherTask > 0; }));
  EXPECT_LT(seenByOtherTask, total);
  drain();
  // Each batch was fetched once, plus one final empty fetch.
  EXPECT_EQ(evaluated(kFetch), total + 1);
  // Every series of fetches, the further pumps' included, is prepared.
  std::vector<std::string> expected;
  for (size_t series : {HYApiBridge::kMaxBatchesPerPump, HYApiBridge::kMaxBatchesPerPump, 11}) {
    expected.push_back(kPrepare);
    expected.insert(expected.end(), series, kFetch);
  }
  EXPECT_EQ(scripts(), expected);
}

TEST_F(ApiBridgePump, OnNotifiedIsThePumpAlone) {
  fetchAnswers = {batch({record("TestModule", "record")})};
  // onNotified skips the prepare step: only the fetches run, one with the record and one that ends
  // the series.
  bridge->apiBridge()->onNotified(view);
  EXPECT_EQ(scripts(), (std::vector<std::string>{kFetch, kFetch}));
  EXPECT_EQ(TestModule::calls().size(), 1u);
}

// ---------------------------------------------------------------------------
// Sender allow-list

// The sender rule compares origins: a host entry matches its host on its
// port (the scheme's default when it names none); a domain entry matches
// its hosts on the default port of http or https only.
TEST(ApiBridgeHosts, MatchOriginsOfHostEntriesAndDomainsOnDefaultPorts) {
  struct Case {
    std::vector<std::string> allowed;
    std::optional<std::string> page;
    bool allowedPage;
  };
  // An empty list allows every page, even none, and with a list no page is refused. Hosts compare
  // without case, and an explicit default port or an empty port equals the scheme's default.
  // Entries that are empty, a lone dot or a lone port, or whose port is empty, non-numeric or
  // overflowing, match nothing. A dot entry matches the bare domain too, but not a name that
  // merely ends in its text.
  const Case cases[] = {
      {{}, "http://anything.test/", true},
      {{}, std::nullopt, true},
      {{"m.example.com"}, "http://m.example.com/", true},
      {{"m.example.com"}, "https://M.Example.COM/x", true},
      {{"m.example.com"}, "http://m.example.com:80/", true},
      {{"m.example.com"}, "http://m.example.com:/", true},
      {{"m.example.com"}, "http://m.example.com:8080/", false},
      {{"m.example.com"}, "https://m.example.com:80/", false},
      {{"m.example.com"}, "http://example.com/", false},
      {{"m.example.com"}, "http://x.m.example.com/", false},
      {{"m.example.com"}, "ftp://m.example.com/", false},
      {{"m.example.com"}, "about:blank", false},
      // The web-app host with its port: another service on the same
      // machine is another origin.
      {{"127.0.0.1:18204"}, "http://127.0.0.1:18204/?from=iOS", true},
      {{"127.0.0.1:18204"}, "https://127.0.0.1:18204/", true},
      {{"127.0.0.1:18204"}, "http://127.0.0.1:18203/", false},
      {{"127.0.0.1:18204"}, "http://127.0.0.1/", false},
      {{"127.0.0.1:18204"}, "http://127.0.0.2:18204/", false},
      {{"127.0.0.1:80"}, "http://127.0.0.1/", true},
      {{"[::1]:8080"}, "http://[::1]:8080/", true},
      {{"[::1]:8080"}, "http://[::1]:8081/", false},
      {{"[::1]"}, "http://[::1]/", true},
      {{"127.0.0.1:"}, "http://127.0.0.1/", false},
      {{"127.0.0.1:x"}, "http://127.0.0.1/", false},
      {{"127.0.0.1:99999999999999999999"}, "http://127.0.0.1/", false},
      {{"127.0.0.1"}, "http://127.0.0.1:99999999999999999999/", false},
      {{".example.com"}, "http://example.com/", true},
      {{".example.com"}, "https://a.b.example.com/", true},
      {{".example.com"}, "https://a.example.com:443/", true},
      {{".example.com"}, "http://a.example.com:8080/", false},
      {{".example.com"}, "https://a.example.com:80/", false},
      {{".example.com"}, "http://badexample.com/", false},
      {{".example.com"}, "http://example.com.evil.test/", false},
      {{"example.com"}, "http://a.example.com/", false},
      {{"example.com", ".other.test"}, "http://www.other.test/", true},
      {{"", ".", ":80"}, "http://example.com/", false},
      {{"example.com"}, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page.value_or("(no page)"));
    rt::Ref<net::URL> page = c.page ? net::URL::URLWithString(*c.page) : nullptr;
    // Every page text must parse, so a wrong answer can only come from the rule and not from the
    // URL parser.
    ASSERT_EQ(page != nullptr, c.page.has_value());
    EXPECT_EQ(HYApiBridge::pageIsAllowed(c.allowed, page), c.allowedPage);
  }
}

class ApiBridgeSender : public BridgeFixture {};

TEST_F(ApiBridgeSender, SignalsFromPagesOffTheListAreNotPumped) {
  struct Case {
    std::vector<std::string> allowed;
    const char* page;
    bool pumped;
  };
  const Case cases[] = {
      {{}, "http://any.test/", true},
      {{".example.com"}, "http://m.example.com/index", true},
      {{".example.com"}, "http://evil.test/index", false},
      {{"m.example.com"}, "about:blank", false},
      {{"127.0.0.1:18204"}, "http://127.0.0.1:18204/", true},
      {{"127.0.0.1:18204"}, "http://127.0.0.1:18203/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    // The list and the page change per case on one bridge, so each case sees only its own
    // settings.
    bridge->setAllowedHosts(c.allowed);
    loadPage(c.page);
    LogCapture log;
    engine().clearEvaluatedScripts();
    TestModule::calls().clear();
    fetchAnswers = {batch({record("TestModule", "record")})};
    // signal still answers the delegate's decision when the pump is refused; only the prepare
    // count, the handler calls and the log show the refusal.
    EXPECT_TRUE(signal());  // the delegate still decides
    EXPECT_EQ(evaluated(kPrepare), c.pumped ? 1u : 0u);
    EXPECT_EQ(TestModule::calls().size(), c.pumped ? 1u : 0u);
    EXPECT_EQ(log.logged("signal ignored"), !c.pumped);
    fetchAnswers.clear();
  }
}

// A refused page is warned about once however often it signals, loading a different page warns
// once more, and no signal from either is pumped.
TEST_F(ApiBridgeSender, ARefusedPageIsLoggedOncePerPage) {
  bridge->setAllowedHosts({".example.com"});
  LogCapture log;
  auto refusals = [&] {
    size_t n = 0;
    for (const auto& line : log.lines()) n += line.find("signal ignored") != std::string::npos;
    return n;
  };
  loadPage("http://evil.test/one");
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(signal());
  EXPECT_EQ(refusals(), 1u);
  loadPage("http://evil.test/two");  // another page: logged again, once
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(signal());
  EXPECT_EQ(refusals(), 2u);
  EXPECT_EQ(evaluated(kPrepare), 0u);
}

TEST_F(ApiBridgeSender, APumpStopsOnceThePageIsNoLongerAllowed) {
  // A handler of the allowed page loads a page off the list (running the
  // loop itself); the rest of that pump, or the further pump that the batch
  // bound posted, must not fetch from the new page.
  struct Case {
    const char* name;
    size_t hookBatch;
  };
  // The hook sits in the first batch of the first pump or in its last, so the page change lands
  // either in the running pump or just before the posted one; either way the pump stops after the
  // hook's own call.
  const Case cases[] = {
      {"the same pump", 0},
      {"the further pump", HYApiBridge::kMaxBatchesPerPump - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge->setAllowedHosts({".example.com"});
    loadPage("http://m.example.com/");
    TestModule::calls().clear();
    TestModule::hook() = [&](const rt::Ref<HYWebView>&, const rt::Ref<HYArgList>&) { loadPage("http://evil.test/"); };
    fetchAnswers.clear();
    for (size_t i = 0; i < 2 * HYApiBridge::kMaxBatchesPerPump; ++i)
      fetchAnswers.push_back(batch({record("TestModule", i == c.hookBatch ? "hook" : "record")}));
    LogCapture log;
    EXPECT_TRUE(signal());
    drain();
    // Calls stop with the hook batch: hookBatch + 1 handled, none fetched from the new page.
    EXPECT_EQ(TestModule::calls().size(), c.hookBatch + 1);
    EXPECT_TRUE(log.logged("pump stopped: the page's host evil.test is not allowed"));
    TestModule::hook() = nullptr;
  }
}

TEST_F(ApiBridgeSender, WithAListNoPageMeansNoPump) {
  bridge->setAllowedHosts({"m.example.com"});
  // The getter hands back the list as set.
  EXPECT_EQ(bridge->allowedHosts(), std::vector<std::string>{"m.example.com"});
  signal();
  // A list is set but no page has loaded, so the signal is ignored.
  EXPECT_EQ(evaluated(kPrepare), 0u);
}

// ---------------------------------------------------------------------------
// Page-script injection and delegate forwarding

class ApiBridgeLoads : public BridgeFixture {};

TEST_F(ApiBridgeLoads, InjectsThePageScriptUnlessThePageAnswersExactlyTrue) {
  std::optional<std::string> page = HYApiBridge::pageScript();
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("WebViewJSBridge"), std::string::npos);
  struct Case {
    const char* answer;
    bool injected;
  };
  // Only the exact text "true" counts as the bridge being present; other case, a leading space,
  // "1" or empty text each lead to injection.
  const Case cases[] = {{"true", false}, {"false", true}, {"", true}, {"TRUE", true}, {" true", true}, {"1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    engine().answer(HYApiBridge::kBridgeCheckScript, c.answer);
    engine().clearEvaluatedScripts();
    loadPage("http://page.test/");
    // The check runs once per load whatever it answers.
    EXPECT_EQ(evaluated(HYApiBridge::kBridgeCheckScript), 1u);
    EXPECT_EQ(evaluated(*page), c.injected ? 1u : 0u);
  }
}

TEST_F(ApiBridgeLoads, TheDelegateHearsOfTheFinishedLoadAfterTheInjection) {
  size_t injectedBeforeFinish = 0;
  // The delegate's finish callback sees the page script already evaluated once.
  delegate->onFinish = [&] { injectedBeforeFinish = evaluated(*HYApiBridge::pageScript()); };
  loadPage("http://page.test/");
  EXPECT_EQ(injectedBeforeFinish, 1u);
}

TEST_F(ApiBridgeLoads, ForwardsTheLoadAndProgressCallsToTheDelegate) {
  // The load of this URL ends in failure, and the delegate hears each step in this order, with one
  // resource started and ended.
  view->loadRequest(requestFor("http://missing.test/"));
  ASSERT_TRUE(pump([&] { return delegate->count("fail") == 1; }));
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"decide http://missing.test/", "start",
                                                        "resource-start http://missing.test/", "resource-end 1/1",
                                                        "fail"}));
}

// A failed load reported without an error reaches the delegate with a nil
// error, and the process goes on.
TEST_F(ApiBridgeLoads, AFailedLoadWithoutAnErrorIsPassedOnWithNil) {
  bridge->apiBridge()->webView_didFailLoadWithError(view, nullptr);
  EXPECT_EQ(delegate->events, std::vector<std::string>{"fail"});
}

TEST_F(ApiBridgeLoads, ADelegateThatAnswersOnlyTheDecisionGetsNothingElse) {
  // A delegate that answers only the navigation decision still lets a whole page load through the
  // bridge, and its flag decides the signal's answer.
  auto deciding = std::make_shared<webviewtest::DecidingDelegate>();
  bridge = HYJSBridge::make(view, deciding);
  loader->bodies["http://page.test/"] = "<html></html>";
  view->loadRequest(requestFor("http://page.test/"));
  ASSERT_TRUE(pump([&] { return !view->isLoading() && view->resourceCompletedCount() == 1; }));
  deciding->allow = false;
  EXPECT_FALSE(signal());
}

TEST(ApiBridgePageScript, AMissingResourceInjectsNothingAndIsReadAgainLater) {
  registerBridgeObjects();
  std::filesystem::path empty = std::filesystem::temp_directory_path() / "hy-webview-no-resources";
  std::filesystem::create_directories(empty);
  // Pointing resources at an empty folder and resetting the cached script makes the next bridge
  // find no page script.
  ns::Bundle::setResourcesDirectoryForTesting(empty.string());
  HYApiBridge::resetPageScriptForTesting();
  {
    auto view = HYWebView::make();
    view->setEngineFactory(web::FakeEngine::factory());
    auto delegate = std::make_shared<RecordingDelegate>();
    auto bridge = HYJSBridge::make(view, delegate);
    EXPECT_FALSE(HYApiBridge::pageScript());
    view->loadHTMLString("<html></html>", net::URL::URLWithString("http://page.test/"));
    ASSERT_TRUE(pump([&] { return delegate->count("finish") == 1; }));
    auto& engine = static_cast<web::FakeEngine&>(view->engine());
    // With no page script, not even the bridge check is evaluated on the load.
    EXPECT_TRUE(engine.evaluatedScripts().empty());
  }
  ns::Bundle::setResourcesDirectoryForTesting("");
  // The cached absence stays after the resources come back; only constructing a new bridge reads
  // the script again.
  EXPECT_FALSE(HYApiBridge::pageScript());  // read again only by a new bridge
  auto next = std::make_shared<HYApiBridge>();
  EXPECT_TRUE(HYApiBridge::pageScript());
}

// ---------------------------------------------------------------------------
// Ownership

class ApiBridgeOwnership : public BridgeFixture {};

TEST_F(ApiBridgeOwnership, TheBridgeDoesNotKeepTheDelegate) {
  // The bridge holds the delegate weakly: once the test drops it, the decision becomes false as
  // with no delegate, yet the pump still runs the record.
  std::weak_ptr<RecordingDelegate> weak = delegate;
  delegate.reset();
  EXPECT_TRUE(weak.expired());
  fetchAnswers = {batch({record("TestModule", "record")})};
  EXPECT_FALSE(signal());
  EXPECT_EQ(TestModule::calls().size(), 1u);
}

TEST_F(ApiBridgeOwnership, AReleasedBridgeDetachesFromItsWebView) {
  std::weak_ptr<HYApiBridge> weak = bridge->apiBridge();
  // The bridge installs itself as both delegate and progress delegate of the view, and both are
  // cleared when it is released.
  EXPECT_EQ(view->delegate(), bridge->apiBridge());
  EXPECT_EQ(view->progressDelegate(), bridge->apiBridge());
  bridge.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(view->delegate(), nullptr);
  EXPECT_EQ(view->progressDelegate(), nullptr);
  // The web view goes on without it.
  engine().navigate("hynative://x", web::NavigationType::Other, false);
  view->loadHTMLString("<html></html>", net::URL::URLWithString("http://page.test/"));
  ASSERT_TRUE(pump([&] { return !view->isLoading() && view->request(); }));
  // With the bridge gone, the signal navigation started no prepare, and a normal load still
  // completes.
  EXPECT_EQ(evaluated(kPrepare), 0u);
}

TEST_F(ApiBridgeOwnership, AHandlerMayReleaseTheBridgeAndItsWebView) {
  std::weak_ptr<HYWebView> weakView = view;
  std::weak_ptr<HYApiBridge> weakBridge = bridge->apiBridge();
  // The hook drops the test's last references to the bridge and the view in the middle of the
  // batch.
  TestModule::hook() = [&](const rt::Ref<HYWebView>&, const rt::Ref<HYArgList>&) {
    bridge.reset();
    view.reset();
  };
  fetchAnswers = {batch({record("TestModule", "hook"), record("TestModule", "record")})};
  engine().navigate("hynative://x", web::NavigationType::Other, false);
  ASSERT_TRUE(pump([&] { return weakView.expired(); }));
  // The pump finished its batch on the objects it held.
  EXPECT_EQ(TestModule::calls(), (std::vector<std::string>{"hook ", "record "}));
  EXPECT_TRUE(weakBridge.expired());
}

// ---------------------------------------------------------------------------
// Built-in handlers

class ApiBridgeHandlers : public BridgeFixture {
 protected:
  // Queues one call as a batch, clears earlier scripts and signals, so answers() holds only what
  // this call evaluated.
  void call(const std::string& clz, const std::string& method, const std::string& args) {
    fetchAnswers = {batch({record(clz, method, args)})};
    engine().clearEvaluatedScripts();
    signal();
  }
  // Scripts evaluated by the handler (the pump's own left out).
  std::vector<std::string> answers() {
    // Filters out the prepare and fetch scripts, leaving the callbacks and page scripts the
    // handler sent.
    std::vector<std::string> out;
    for (const auto& s : scripts())
      if (s != kPrepare && s != kFetch) out.push_back(s);
    return out;
  }
};

TEST_F(ApiBridgeHandlers, OnBridgeInitCompleteMarksTheDocumentReadyAndAnswersTheLogFlag) {
  // Without a callbackId the handler marks the document ready and answers nothing.
  call("ApiBridge", "onBridgeInitComplete", "{}");
  EXPECT_TRUE(view->isDocumentReady());
  EXPECT_TRUE(answers().empty());
  call("ApiBridge", "onBridgeInitComplete", "{\"callbackId\":3}");
  // With an id it answers through onCallback with the global log flag, which is on at this point.
  EXPECT_EQ(answers(), std::vector<std::string>{"ApiBridge.onCallback(3, {\"isOpenJSLog\":true})"});
  HYJSBridge::openGlobalJSLog(false);
  call("ApiBridge", "onBridgeInitComplete", "{\"callbackId\":4}");
  // The flag is put back before the check, so a failing expectation cannot leave logging off for
  // later tests.
  HYJSBridge::openGlobalJSLog(true);
  EXPECT_EQ(answers(), std::vector<std::string>{"ApiBridge.onCallback(4, {\"isOpenJSLog\":false})"});
}

TEST_F(ApiBridgeHandlers, SetIsOpenJSLogSwitchesTheFlagAndThePagesLog) {
  engine().clearEvaluatedScripts();
  // Each switch sets the global flag and tells the page through closeJSLog or openJSLog, in call
  // order.
  HYJSBridge::setIsOpenJSLog(view, false);
  EXPECT_FALSE(HYApiBridge::isOpenJSLog());
  HYJSBridge::setIsOpenJSLog(view, true);
  EXPECT_TRUE(HYApiBridge::isOpenJSLog());
  EXPECT_EQ(scripts(), (std::vector<std::string>{"jsBridgeClient.closeJSLog()", "jsBridgeClient.openJSLog()"}));
}

TEST_F(ApiBridgeHandlers, CommonApiAnswersWhetherOrNotTheCallCarriesACallbackId) {
  LogCapture log;
  call("jsBridgeClient", "commonApi", "{\"callbackId\":7,\"info\":\"hello\"}");
  EXPECT_EQ(answers(), std::vector<std::string>{"ApiBridge.onCallback(7, {\"info\":\"OK!\"})"});
  EXPECT_TRUE(log.logged("hello"));
  call("jsBridgeClient", "commonApi", "{}");
  // Without an id the answer still goes out, with "(null)" in place of the id.
  EXPECT_EQ(answers(), std::vector<std::string>{"ApiBridge.onCallback((null), {\"info\":\"OK!\"})"});
}

TEST_F(ApiBridgeHandlers, LoggingHandlersWriteTheirArgument) {
  struct Case {
    const char* clz;
    const char* method;
    const char* args;
    const char* logged;
  };
  // A missing msg is written as "(null)"; the testJSBrige line is matched only by its leading
  // text.
  const Case cases[] = {
      {"ApiBridge", "JSLog", "{\"msg\":\"from the page\"}", "\t\t[JS] from the page\n"},
      {"ApiBridge", "JSLog", "{}", "\t\t[JS] (null)\n"},
      {"jsBridgeClient", "testJSBrige", "{\"info\":\"probe\"}", "testJSBrige #"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    LogCapture log;
    call(c.clz, c.method, c.args);
    EXPECT_TRUE(log.logged(c.logged));
    EXPECT_TRUE(answers().empty());
  }
}

// A page's text can neither forge log lines, send terminal escapes nor
// flood the log: each handler's line stays one message, escaped and clipped.
TEST_F(ApiBridgeHandlers, PageTextInLogLinesIsEscapedAndClipped) {
  const std::string huge(1 << 20, 'x');
  struct Case {
    const char* clz;
    const char* method;
    std::string args;
    std::string logged;
  };
  // A line feed, terminal escapes and a bell byte come out as backslash escapes; an object message
  // is written in its description form with its line feeds escaped; a 1 MiB message is clipped and
  // ends with its full byte count.
  const Case cases[] = {
      {"ApiBridge", "JSLog", R"({"msg":"\n[INFO]  signal forged"})", "\t\t[JS] \\n[INFO]  signal forged\n"},
      {"ApiBridge", "JSLog", R"({"msg":"\u001b[2J\u001b]0;title\u0007"})", "\t\t[JS] \\x1b[2J\\x1b]0;title\\x07\n"},
      {"ApiBridge", "JSLog", R"({"msg":{"a":"b"}})", "\t\t[JS] {\\n    a = b;\\n}\n"},
      {"ApiBridge", "JSLog", R"({"msg":")" + huge + R"("})", " ... (1048576 bytes)\n"},
      {"jsBridgeClient", "testJSBrige", R"({"info":"x\ny"})", "\t\tx\\ny\n"},
      {"jsBridgeClient", "commonApi", R"({"info":"x\ry"})", "\t\tx\\ry\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.args.substr(0, 40));
    LogCapture log;
    call(c.clz, c.method, c.args);
    // One handler call writes exactly one log line.
    ASSERT_EQ(log.lines().size(), 1u);
    const std::string line = log.lines()[0];
    EXPECT_TRUE(line.ends_with(c.logged)) << line.substr(0, 200);
    // The format's own line feeds only: after the name and at the end.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 2);
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    // Clipping keeps the line under the log text limit plus room for the prefix.
    EXPECT_LT(line.size(), ns::kMaxLogTextBytes + 200);
  }
}

TEST_F(ApiBridgeHandlers, TheBottomThresholdReadsTheLeadingDecimalNumberOnly) {
  struct Case {
    const char* args;
    float threshold;
  };
  // The number is read from the front of a string, leading spaces and an exponent included and
  // trailing text ignored; hex, infinities and NaN give 0, out-of-range values clamp to the float
  // limits, true reads as 1 and null as 0.
  const Case cases[] = {
      {"{\"threshold\":40}", 40},       {"{\"threshold\":\"40\"}", 40},    {"{\"threshold\":\"40px\"}", 40},
      {"{\"threshold\":\" 12.5e1x\"}", 125}, {"{\"threshold\":\"abc\"}", 0}, {"{\"threshold\":\"inf\"}", 0},
      {"{\"threshold\":\"-Infinity\"}", 0}, {"{\"threshold\":\"nan\"}", 0},  {"{\"threshold\":\"0x10\"}", 0},
      {"{\"threshold\":\"1e999\"}", FLT_MAX}, {"{\"threshold\":-1e300}", -FLT_MAX}, {"{\"threshold\":true}", 1},
      {"{\"threshold\":null}", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // Setting 7 first shows that each case wrote a value, even when that value is 0.
    view->setHitPageBottomThreshold(7);
    call("ApiBridge", "setHitPageBottomThreshold", c.args);
    EXPECT_EQ(view->hitPageBottomThreshold(), c.threshold);
  }
  view->setHitPageBottomThreshold(7);
  // With no threshold key the previous value stays.
  call("ApiBridge", "setHitPageBottomThreshold", "{}");
  EXPECT_EQ(view->hitPageBottomThreshold(), 7);
}

TEST_F(ApiBridgeHandlers, SetPageScrollReadsIsScrollOnAsABoolean) {
  struct Case {
    const char* args;
    bool on;
  };
  // The repeated true case after 0 shows the flag switching back on, and a missing key reads as
  // false rather than keeping the old value.
  const Case cases[] = {{"{\"isScrollOn\":true}", true}, {"{\"isScrollOn\":\"YES\"}", true},
                        {"{\"isScrollOn\":0}", false},   {"{\"isScrollOn\":true}", true},
                        {"{}", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    call("ApiBridge", "setPageScroll", c.args);
    EXPECT_EQ(view->isPageScrollOn(), c.on);
  }
}

TEST_F(ApiBridgeHandlers, ABridgeClientClassTakesThePlaceOfTheBuiltInOne) {
  // A client class registered under "jsBridgeClient" replaces the built-in handlers, so commonApi,
  // which TestModule lacks, finds no handler and answers nothing.
  ASSERT_TRUE(HYJSBridge::registJSBridgeClient(&TestModule::classObject()));
  call("jsBridgeClient", "record", "{\"x\":1}");
  call("jsBridgeClient", "commonApi", "{\"callbackId\":1}");
  // The built-in class is put back before the checks, so later tests see it.
  HYJSBridge::registJSBridgeClient(&HYApiBridgeManager::classObject());
  EXPECT_EQ(TestModule::calls(), std::vector<std::string>{"record x:1;"});
  EXPECT_TRUE(answers().empty());
}
