// The container web view: ids, resource counting, scroll and bottom events,
// its text form, the release clean-up and the table of web views.
#include <gtest/gtest.h>

#include <algorithm>

#include "brivel/webview/HYWebViewManager.h"
#include "brivel/webview/UIWebView+clean.h"
#include "webview_test_support.h"

using namespace webviewtest;

namespace {

// Records the identifiers that reach the resource-end hooks.
class IdentifierWebView : public HYWebView {
 public:
  // Identifiers in the order the end hooks receive them. Failed resources are recorded as well, so
  // the test can check that a failure counts as a completed resource.
  std::vector<int64_t> ended;
  // The identifier is read as an ns::Number. Calling the base afterwards keeps the view's own
  // handling of the end, which the tests observe through the view's counts and the progress
  // delegate.
  void resourceDidFinish(const rt::Id& identifier) override {
    ended.push_back(ns::as<ns::Number>(identifier)->longLongValue());
    HYWebView::resourceDidFinish(identifier);
  }
  void resourceDidFail(const rt::Id& identifier, const ns::Ref<ns::Error>& error) override {
    ended.push_back(ns::as<ns::Number>(identifier)->longLongValue());
    HYWebView::resourceDidFail(identifier, error);
  }
};

// Every view made here runs on the fake engine. The factory is installed right after make, before
// anything is loaded. The default frame is the 320 x 100 view that the scroll cases assume.
rt::Ref<HYWebView> fakeView(rt::Rect frame = {{0, 0}, {320, 100}}) {
  auto view = HYWebView::make(frame);
  view->setEngineFactory(web::FakeEngine::factory());
  return view;
}

// The static_cast holds only for views whose engine came from FakeEngine::factory(), such as those
// from fakeView().
web::FakeEngine& fakeEngine(const rt::Ref<HYWebView>& view) { return static_cast<web::FakeEngine&>(view->engine()); }

// rfind(prefix, 0) == 0 is a starts-with test. Matching scripts keep the order in which the engine
// evaluated them.
std::vector<std::string> scriptsStartingWith(const rt::Ref<HYWebView>& view, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& s : fakeEngine(view).evaluatedScripts())
    if (s.rfind(prefix, 0) == 0) out.push_back(s);
  return out;
}

// The bottom and scroll scripts up to their opening parenthesis. The cases append the formatted
// arguments and ")" to build the full text they expect.
constexpr const char* kBottomPrefix = "if(jsBridgeClient && jsBridgeClient.onHitPageBottom) jsBridgeClient.onHitPageBottom(";
constexpr const char* kScrollPrefix = "if(jsBridgeClient && jsBridgeClient.onPageScroll) jsBridgeClient.onPageScroll(";

}  // namespace

// Ids come from one counter that advances by one for each view, whether it is built through make
// or through make_shared. Releasing a view does not give its id back.
TEST(HYWebViewIds, AreSequentialAndNeverReused) {
  auto first = HYWebView::make();
  auto second = std::make_shared<HYWebView>();
  EXPECT_EQ(second->getWebViewID(), first->getWebViewID() + 1);
  // Dropping the first view before the third is made shows that a freed id is not handed out
  // again: the third view follows the second, not the first.
  first.reset();
  auto third = HYWebView::make();
  EXPECT_EQ(third->getWebViewID(), second->getWebViewID() + 1);
  EXPECT_TRUE(third->imageSetter());
  EXPECT_FALSE(third->isDocumentReady());
  EXPECT_FALSE(third->isPageScrollOn());
  EXPECT_EQ(third->hitPageBottomThreshold(), 0);
}

// The page's document counts as a resource. Page one gives 3 completed (the document, a.png,
// missing.png). Page two adds its document and b.png, making 5. Ids 0 to 4 run across both pages
// without a reset.
TEST(HYWebViewResources, CountAcrossPagesAndTreatFailuresAsCompleted) {
  auto view = std::make_shared<IdentifierWebView>();
  view->setEngineFactory(web::FakeEngine::factory());
  auto loader = std::make_shared<MemoryLoader>();
  loader->bodies["http://h.test/a.png"] = "png";
  loader->bodies["http://h.test/b.png"] = "png";
  view->setResourceLoader(loader);
  auto progress = std::make_shared<RecordingDelegate>();
  view->setProgressDelegate(progress);

  // Page one: its document, one image that loads and one that fails.
  view->loadHTMLString("<html></html>", net::URL::URLWithString("http://h.test/1"));
  // A non-null request means the document load has begun, so the fake engine's resource loads are
  // asked for within this page.
  ASSERT_TRUE(pump([&] { return view->request() != nullptr; }));
  fakeEngine(view).loadResource("http://h.test/a.png");
  // missing.png is not in the loader's bodies, so it fails. It must still raise the completed
  // count to 3.
  fakeEngine(view).loadResource("http://h.test/missing.png");
  ASSERT_TRUE(pump([&] { return view->resourceCompletedCount() == 3; }));
  EXPECT_EQ(view->resourceCount(), 3);
  EXPECT_EQ(progress->events.back(), "resource-end 3/3");

  // Page two continues the count.
  view->loadHTMLString("<html></html>", net::URL::URLWithString("http://h.test/2"));
  // The second document on its own takes the count from 3 to 4, which shows the count goes on from
  // the first page.
  ASSERT_TRUE(pump([&] { return view->resourceCompletedCount() == 4; }));
  fakeEngine(view).loadResource("http://h.test/b.png");
  ASSERT_TRUE(pump([&] { return view->resourceCompletedCount() == 5; }));
  EXPECT_EQ(view->resourceCount(), 5);

  // The ids are sorted because the test asserts only which identifiers ended, not the order they
  // arrived in.
  std::vector<int64_t> ids = view->ended;
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<int64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(progress->count("resource-start "), 5u);
  EXPECT_EQ(progress->count("resource-end "), 5u);
  EXPECT_EQ(progress->events.back(), "resource-end 5/5");
}

// The view holds the progress delegate weakly. A DecidingDelegate answers only the navigation
// decision, so the view has to go on counting when its delegate has no resource-start or
// resource-end method.
TEST(HYWebViewResources, ProgressDelegateIsNotOwnedAndMayAnswerNothing) {
  auto view = fakeView();
  auto loader = std::make_shared<MemoryLoader>();
  view->setResourceLoader(loader);
  {
    auto silent = std::make_shared<webviewtest::DecidingDelegate>();
    view->setProgressDelegate(silent);
    view->loadHTMLString("<html></html>", net::URL::URLWithString("http://h.test/"));
    ASSERT_TRUE(pump([&] { return view->resourceCompletedCount() == 1; }));
  }
  // Once the block ends, the delegate has no other owner, so the weak reference reads as null.
  EXPECT_EQ(view->progressDelegate(), nullptr);
  fakeEngine(view).loadResource("http://h.test/x.png");
  // Resources still complete after the delegate is gone.
  ASSERT_TRUE(pump([&] { return view->resourceCompletedCount() == 2; }));
}

// The attached object, under both of its names: held weakly.
TEST(HYWebViewAttach, IsHeldWeaklyUnderBothNames) {
  auto view = fakeView();
  {
    auto attached = ns::str("attached");
    // The selector "setM_attach:" and the method getAttach reach the same storage. So do
    // "m_attach" and setAttach, as the cross reads and writes below show.
    rt::send(view, "setM_attach:", {rt::Value(rt::Id(attached))});
    EXPECT_EQ(view->getAttach(), attached);
    EXPECT_EQ(rt::ValueTraits<rt::Id>::fromValue(rt::send(view, "m_attach")), attached);
    // Clearing through setAttach empties m_attach as well.
    view->setAttach(nullptr);
    EXPECT_FALSE(view->m_attach());
    view->setM_attach(attached);
    EXPECT_EQ(rt::ValueTraits<rt::Id>::fromValue(rt::send(view, "getAttach")), attached);
  }
  EXPECT_FALSE(view->getAttach());  // gone with its last owner
}

// ---------------------------------------------------------------------------
// Scroll events: a 320 x 100 view over content 1000 high, unless the case
// says otherwise.

TEST(HYWebViewScroll, TheBottomEventFiresOncePerArrivalInTheBottomZone) {
  // For each case: the bottom threshold, the content height, the offsets scrolled to in order, and
  // the offsets whose bottom script is expected.
  struct Case {
    const char* name;
    float threshold;
    double contentHeight;
    std::vector<double> offsets;
    std::vector<double> fired;
  };
  // With a view 100 high over content 1000 high, the bottom offset is 900. A threshold of 40 moves
  // the zone's start to 860. Staying in the zone (950, 870) does not fire again, and leaving it
  // (500, 100) re-arms. In the last case the threshold is larger than the content, so every
  // positive offset lies in the zone, while offsets of 0 or below fire nothing and re-arm.
  const Case cases[] = {
      {"threshold 0: exactly at the bottom, again after leaving the zone", 0, 1000, {899, 900, 950, 500, 901}, {900, 901}},
      {"threshold 40: the zone starts 40 above the bottom", 40, 1000, {859, 860, 870, 100, 861}, {860, 861}},
      {"content no taller than the view", 0, 100, {10, 20, 30}, {}},
      {"the top and bounces above it never fire and re-arm", 2000, 1000, {-10, 1, 2, -5, 3, 0, 4}, {1, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = fakeView();
    view->setHitPageBottomThreshold(c.threshold);
    view->scrollView()->setContentSize({320, c.contentHeight});
    for (double y : c.offsets) view->scrollView()->setContentOffset({0, y});
    EXPECT_TRUE(scriptsStartingWith(view, kBottomPrefix).empty());  // queued, not run at once
    // The queued bottom scripts run only now.
    drain();
    std::vector<std::string> expected;
    // Offsets are formatted with "%f", so 900 is expected as "900.000000".
    for (double y : c.fired) expected.push_back(kBottomPrefix + ns::format("%f", y) + ")");
    EXPECT_EQ(scriptsStartingWith(view, kBottomPrefix), expected);
    // Page-scroll events are off by default, so moving the view queues no scroll script.
    EXPECT_TRUE(scriptsStartingWith(view, kScrollPrefix).empty());
  }
}

// A scroll script is queued only for moves made while page scroll is on. The moves to 10 (before
// switching on) and to 30 (after switching off) queue nothing. Each script carries the x and y
// offset and then the view's width and height, 320 and 100. A horizontal move with the same y
// still counts.
TEST(HYWebViewScroll, PageScrollEventsQueueOneScriptPerMovementWhileOn) {
  auto view = fakeView();
  view->scrollView()->setContentSize({320, 1000});
  view->scrollView()->setContentOffset({0, 10});
  view->setIsPageScrollOn(true);
  view->scrollView()->setContentOffset({0, 20});
  view->scrollView()->setContentOffset({5.5, 20});
  view->setIsPageScrollOn(false);
  view->scrollView()->setContentOffset({0, 30});
  drain();
  EXPECT_EQ(scriptsStartingWith(view, kScrollPrefix),
            (std::vector<std::string>{std::string(kScrollPrefix) + "0.000000,20.000000,320.000000,100.000000)",
                                      std::string(kScrollPrefix) + "5.500000,20.000000,320.000000,100.000000)"}));
}

// Once the scroll view has another delegate, no script is evaluated at all. That includes the
// bottom event, which offset 900 would otherwise fire at threshold 0.
TEST(HYWebViewScroll, AnotherScrollDelegateTakesTheEventsAway) {
  auto view = fakeView();
  view->setIsPageScrollOn(true);
  auto other = std::make_shared<RecordingDelegate>();
  view->scrollView()->setDelegate(other);
  view->scrollView()->setContentSize({320, 1000});
  view->scrollView()->setContentOffset({0, 900});
  drain();
  EXPECT_TRUE(fakeEngine(view).evaluatedScripts().empty());
}

// ---------------------------------------------------------------------------

TEST(HYWebViewText, DescriptionShowsTheCurrentURLAndLogsIt) {
  auto view = fakeView();
  {
    // The first capture ends with this block, so the second capture checks only the log lines of
    // the later description.
    LogCapture log;
    std::string text = view->description();
    EXPECT_EQ(text.rfind("<HYWebView: 0x", 0), 0u) << text;
    EXPECT_NE(text.find(", (null)>"), std::string::npos) << text;
    EXPECT_TRUE(log.logged("description #"));
    EXPECT_TRUE(log.logged("\t\t(null)\n"));
  }
  view->loadHTMLString("<html></html>", net::URL::URLWithString("http://h.test/page?q=1"));
  ASSERT_TRUE(pump([&] { return view->request() != nullptr; }));
  LogCapture log;
  EXPECT_NE(view->description().find(", http://h.test/page?q=1>"), std::string::npos);
  EXPECT_TRUE(log.logged("\t\thttp://h.test/page?q=1\n"));
}

TEST(HYWebViewRelease, CleanForDeallocEmptiesStopsDropsTheDelegateAndLeavesTheSuperview) {
  auto parent = std::make_shared<ui::View>();
  auto view = fakeView();
  parent->addSubview(view);
  auto delegate = std::make_shared<RecordingDelegate>();
  view->setDelegate(delegate);
  // Stops already counted are taken as the baseline, so the check shows that cleanForDealloc
  // itself stopped the engine.
  int stops = fakeEngine(view).stopCount();
  clean::cleanForDealloc(*view);
  EXPECT_EQ(view->delegate(), nullptr);
  EXPECT_EQ(view->superview(), nullptr);
  EXPECT_TRUE(parent->subviews().empty());
  EXPECT_GT(fakeEngine(view).stopCount(), stops);
  // The empty page was scheduled before the stop, so it never loads.
  drain();
  EXPECT_TRUE(fakeEngine(view).loadedDocuments().empty());
}

// The view is released while its load is still queued. An expired weak pointer shows the pending
// load did not keep the view alive, and after draining the delegate has heard nothing, not even a
// decision.
TEST(HYWebViewRelease, AFreedViewGoesAwayWithoutCallingItsDelegate) {
  auto delegate = std::make_shared<RecordingDelegate>();
  std::weak_ptr<HYWebView> weak;
  {
    auto view = fakeView();
    weak = view;
    view->setDelegate(delegate);
    view->loadHTMLString("<html></html>", net::URL::URLWithString("http://h.test/"));
  }
  EXPECT_TRUE(weak.expired());
  drain();
  EXPECT_TRUE(delegate->events.empty());
}

TEST(HYWebViewManagerTable, AddsFindsListsAndRemovesByIdWithLogLines) {
  HYWebViewManager manager;
  auto a = fakeView(), b = fakeView();
  LogCapture log;
  // Tables use the view's own id as the key. Adding b a second time replaces the entry instead of
  // adding one.
  manager.addWithID(a->getWebViewID(), a);
  manager.addWithID(b->getWebViewID(), b);
  manager.addWithID(b->getWebViewID(), b);  // replaces
  EXPECT_EQ(manager.getWebViewWithID(a->getWebViewID()), a);
  EXPECT_EQ(manager.webViewList().size(), 2u);
  // The count logged for b is 2, because the replacing add does not grow the table.
  EXPECT_TRUE(log.logged(ns::format("addWithID:WebViewID:%ld>>>>>Count:2", static_cast<long>(b->getWebViewID()))));
  manager.removeWithID(a->getWebViewID());
  // Removal logs the count both before (2) and after (1) taking a out.
  EXPECT_TRUE(log.logged(ns::format("removeWithID:WebViewID:%ld>>>>>Count:2", static_cast<long>(a->getWebViewID()))));
  EXPECT_TRUE(log.logged(ns::format("removeWithID:WebViewID:%ld>>>>>Count:1", static_cast<long>(a->getWebViewID()))));
  EXPECT_EQ(manager.getWebViewWithID(a->getWebViewID()), nullptr);
  EXPECT_EQ(manager.webViewList(), std::vector<rt::Ref<HYWebView>>{b});
  // intToString keeps the minus sign of a negative number.
  EXPECT_EQ(HYWebViewManager::intToString(-12), "-12");
  EXPECT_EQ(HYWebViewManager::sharedInstance(), HYWebViewManager::sharedInstance());
}
