// The web view's loading rules, delegate calls and resource hooks, on the
// fake engine and a loader the tests answer by hand.
#include <gtest/gtest.h>

#include "tests/support/fake_engine.h"
#include "web_test_support.h"

namespace {

using webtest::pump;
using webtest::requestFor;
using Events = std::vector<std::string>;

// Each test gets a new view on the fake engine with a ManualLoader, so the test decides when each
// load ends.
class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch::RunLoop::setMainThread();
    view_ = std::make_shared<webtest::RecordingWebView>();
    view_->setEngineFactory(web::FakeEngine::factory());
    view_->setResourceLoader(loader_);
    view_->setDelegate(delegate_);
    // Only these two URLs are answered right away; any other URL, such as slow.example or
    // missing.png, waits in the loader until the test answers it.
    loader_->bodies["http://example.com/a"] = "<p>a</p>";
    loader_->bodies["http://example.com/b"] = "<p>b</p>";
  }
  // The cast holds because SetUp installs the FakeEngine factory.
  web::FakeEngine& engine() { return static_cast<web::FakeEngine&>(view_->engine()); }
  // The delegate's events add up across loads, so the count is compared with >= n, where n is the
  // number of page loads so far.
  bool finishes(size_t n) {
    return pump([&] { return delegate_->count("finish") >= n; });
  }
  // Lets every task that is already queued run.
  void settle() { dispatch::RunLoop::main().runFor(30); }

  // The loader and delegate are built with the fixture, before SetUp hands them to the view.
  std::shared_ptr<webtest::ManualLoader> loader_ = std::make_shared<webtest::ManualLoader>();
  std::shared_ptr<webtest::RecordingDelegate> delegate_ = std::make_shared<webtest::RecordingDelegate>();
  std::shared_ptr<webtest::RecordingWebView> view_;
};

TEST_F(WebViewTest, LoadAsksTheDelegateThenLoadsAndFinishes) {
  view_->loadRequest(requestFor("http://example.com/a"));
  // loadRequest only schedules: the decision, the start and the load all happen while pumping.
  EXPECT_TRUE(delegate_->events.empty());  // nothing happens inside the call
  EXPECT_FALSE(view_->isLoading());
  ASSERT_TRUE(finishes(1));
  EXPECT_EQ(delegate_->events, (Events{"decide 5 http://example.com/a", "start", "finish"}));
  EXPECT_FALSE(view_->isLoading());
  ASSERT_TRUE(view_->request());
  EXPECT_EQ(view_->request()->URL()->absoluteString(), "http://example.com/a");
  ASSERT_EQ(engine().loadedDocuments().size(), 1u);
  EXPECT_EQ(engine().loadedDocuments()[0].html, "<p>a</p>");
  EXPECT_EQ(view_->started, (Events{"http://example.com/a"}));
  // The page document is the first resource, so its identifier is 0.
  EXPECT_EQ(view_->finished, (std::vector<int64_t>{0}));
}

TEST_F(WebViewTest, NavigationsEndAfterTheDecisionWhenRefusedOrNotLoadable) {
  struct Case {
    const char* url;
    bool allow;
  };
  const Case cases[] = {
      {"http://example.com/a", false},
      {"hynative://queue", true},
      {"mailto:someone@example.com", true},
  };
  // Each case is either refused by the delegate or, when allowed, is not loaded, and it must end
  // with only the decision event.
  for (const auto& c : cases) {
    delegate_->events.clear();
    // The lambda holds c by reference, which stays valid because it is replaced before the next
    // iteration.
    delegate_->decide = [&](auto&, auto&) { return c.allow; };
    view_->loadRequest(requestFor(c.url));
    ASSERT_TRUE(pump([&] { return !delegate_->events.empty(); })) << c.url;
    // settle lets any start or finish that would follow the decision show up before the events are
    // compared.
    settle();
    EXPECT_EQ(delegate_->events, Events{"decide 5 " + std::string(c.url)}) << c.url;
    EXPECT_FALSE(view_->isLoading());
  }
  // Nothing was ever loaded, so the view never got a current request.
  EXPECT_EQ(view_->request(), nullptr);
  EXPECT_TRUE(view_->started.empty());
  EXPECT_TRUE(engine().loadedDocuments().empty());
}

TEST_F(WebViewTest, LoadHTMLStringCountsItsDocumentAsAResource) {
  // With no base URL the document is loaded as about:blank, and it still goes through the decision
  // and the start and finish hooks.
  view_->loadHTMLString("<b>one</b>", nullptr);
  ASSERT_TRUE(finishes(1));
  EXPECT_EQ(delegate_->events, (Events{"decide 5 about:blank", "start", "finish"}));
  EXPECT_EQ(view_->request()->URL()->absoluteString(), "about:blank");

  view_->loadHTMLString("<b>two</b>", net::URL::URLWithString("http://example.com/base/"));
  ASSERT_TRUE(finishes(2));
  ASSERT_EQ(engine().loadedDocuments().size(), 2u);
  EXPECT_EQ(engine().loadedDocuments()[1].html, "<b>two</b>");
  EXPECT_EQ(engine().loadedDocuments()[1].url->absoluteString(), "http://example.com/base/");
  EXPECT_EQ(view_->started, (Events{"about:blank", "http://example.com/base/"}));
  EXPECT_EQ(view_->finished.size(), 2u);
}

TEST_F(WebViewTest, AFailedDocumentEndsWithDidFail) {
  view_->loadRequest(requestFor("http://example.com/a"));
  ASSERT_TRUE(finishes(1));
  view_->loadRequest(requestFor("http://unknown.example/"));
  // unknown.example has no body in the loader, so the document waits until it is failed by hand.
  ASSERT_TRUE(pump([&] { return !loader_->waiting.empty(); }));
  loader_->fail("http://unknown.example/", web::kURLErrorCannotFindHost);
  ASSERT_TRUE(pump([&] { return delegate_->count("fail") == 1; }));
  EXPECT_EQ(delegate_->events.back(), "fail -1003");
  EXPECT_FALSE(view_->isLoading());
  EXPECT_EQ(view_->request()->URL()->absoluteString(), "http://example.com/a");  // the page shown stays
  // Document a used identifier 0, so the failed document got 1.
  EXPECT_EQ(view_->failed, (std::vector<int64_t>{1}));
  EXPECT_EQ(engine().loadedDocuments().size(), 1u);
}

TEST_F(WebViewTest, ANewLoadInterruptsTheOneInProgress) {
  view_->loadRequest(requestFor("http://slow.example/"));
  ASSERT_TRUE(pump([&] { return !loader_->waiting.empty(); }));
  view_->loadRequest(requestFor("http://example.com/b"));
  ASSERT_TRUE(finishes(1));
  // The slow document had started; the decision for b comes first, then the slow one ends with
  // "fail -999", and only then does b start and finish.
  EXPECT_EQ(delegate_->events, (Events{"decide 5 http://slow.example/", "start", "decide 5 http://example.com/b",
                                       "fail -999", "start", "finish"}));
  EXPECT_EQ(loader_->cancelled.size(), 1u);
  // The cancelled load's completion is posted, so its failure hook can arrive after b has
  // finished; waiting for two ended resources catches it.
  ASSERT_TRUE(pump([&] { return view_->ended() == 2; }));  // every start has its end
  EXPECT_EQ(view_->failed, (std::vector<int64_t>{0}));
  EXPECT_EQ(view_->request()->URL()->absoluteString(), "http://example.com/b");
}

TEST_F(WebViewTest, StopLoadingCancelsTheLoadAndWhatWasScheduled) {
  view_->loadRequest(requestFor("http://slow.example/"));
  ASSERT_TRUE(pump([&] { return !loader_->waiting.empty(); }));
  view_->loadRequest(requestFor("http://example.com/a"));  // scheduled, not decided yet
  // The events are checked with no pump in between, so stopLoading reports "fail -999" inside the
  // call and drops the scheduled load of a.
  view_->stopLoading();
  EXPECT_FALSE(view_->isLoading());
  EXPECT_EQ(delegate_->events, (Events{"decide 5 http://slow.example/", "start", "fail -999"}));
  settle();
  // After settling there is still just one decision, which shows that the scheduled load never
  // ran.
  EXPECT_EQ(delegate_->count("decide"), 1u);
  EXPECT_EQ(view_->ended(), 1u);
  view_->stopLoading();  // nothing in progress: no further did-fail
  EXPECT_EQ(delegate_->count("fail"), 1u);
}

TEST_F(WebViewTest, HistoryGoesBackAndReloads) {
  EXPECT_FALSE(view_->canGoBack());
  // With empty history, goBack and reload add no events; the indexes below rely on that, because
  // each load adds exactly three events.
  view_->goBack();
  view_->reload();
  view_->loadRequest(requestFor("http://example.com/a"));
  ASSERT_TRUE(finishes(1));
  EXPECT_FALSE(view_->canGoBack());
  view_->loadRequest(requestFor("http://example.com/b"));
  ASSERT_TRUE(finishes(2));
  EXPECT_TRUE(view_->canGoBack());

  view_->goBack();
  ASSERT_TRUE(finishes(3));
  // Loads of a and b fill events 0 to 5, so the back navigation's decision is event 6 and uses
  // type 2.
  EXPECT_EQ(delegate_->events[6], "decide 2 http://example.com/a");
  EXPECT_EQ(view_->request()->URL()->absoluteString(), "http://example.com/a");
  EXPECT_FALSE(view_->canGoBack());

  view_->reload();
  ASSERT_TRUE(finishes(4));
  // The reload's decision is event 9 and uses type 3, and the engine loads a fourth document.
  EXPECT_EQ(delegate_->events[9], "decide 3 http://example.com/a");
  EXPECT_EQ(engine().loadedDocuments().size(), 4u);
}

TEST_F(WebViewTest, PageNavigationsAreDecidedInATaskOfTheirOwn) {
  view_->loadRequest(requestFor("http://example.com/a"));
  ASSERT_TRUE(finishes(1));
  delegate_->events.clear();

  // navigate returns at once; the events are still empty until the posted decision runs.
  ASSERT_TRUE(engine().navigate("hynative://signal"));
  EXPECT_TRUE(delegate_->events.empty());
  ASSERT_TRUE(pump([&] { return !delegate_->events.empty(); }));
  settle();
  EXPECT_EQ(delegate_->events, Events{"decide 5 hynative://signal"});

  delegate_->events.clear();
  ASSERT_TRUE(engine().navigate("b"));  // relative to the page
  ASSERT_TRUE(finishes(1));
  EXPECT_EQ(delegate_->events, (Events{"decide 5 http://example.com/b", "start", "finish"}));
  EXPECT_EQ(view_->request()->URL()->absoluteString(), "http://example.com/b");
  EXPECT_TRUE(view_->canGoBack());

  delegate_->events.clear();
  // The third argument false marks a navigation that is decided but, as checked below, is not
  // loaded.
  ASSERT_TRUE(engine().navigate("http://example.com/frame", web::NavigationType::Other, false));
  ASSERT_TRUE(pump([&] { return !delegate_->events.empty(); }));
  settle();
  EXPECT_EQ(delegate_->events, Events{"decide 5 http://example.com/frame"});  // a frame never replaces the page
}

TEST_F(WebViewTest, ResourceIdentifiersCountOnAcrossPagesAndFailuresEnd) {
  view_->loadRequest(requestFor("http://example.com/a"));
  ASSERT_TRUE(finishes(1));
  engine().loadResource("missing.png");
  ASSERT_TRUE(pump([&] { return !loader_->waiting.empty(); }));
  loader_->fail("http://example.com/missing.png", 404);
  // Identifiers keep counting over the new page: the first document 0, the image 1, the second
  // document 2.
  view_->loadRequest(requestFor("http://example.com/b"));
  ASSERT_TRUE(finishes(2));
  ASSERT_TRUE(pump([&] { return view_->ended() == 3; }));
  EXPECT_EQ(view_->identifiers, (std::vector<int64_t>{0, 1, 2}));
  EXPECT_EQ(view_->failed, (std::vector<int64_t>{1}));
  EXPECT_EQ(view_->started[1], "http://example.com/missing.png");
}

TEST_F(WebViewTest, ResourcesCancelledBeforeTheyStartCallNoHooks) {
  web::ResourceLoader::Completion done = [&](std::shared_ptr<const web::Resource> r, ns::Ref<ns::Error> e) {
    EXPECT_FALSE(r);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code(), web::kURLErrorCancelled);
    // The tag is set only when the completion runs, so pump can wait on it.
    view_->setTag(1);
  };
  uint64_t ticket = engine().loadResource("http://example.com/img.png", done);
  // The resource is cancelled before it starts; empty started and waiting show that the loader was
  // never asked and no hook ran.
  engine().host().cancelResource(ticket);
  ASSERT_TRUE(pump([&] { return view_->tag() == 1; }));
  EXPECT_TRUE(view_->started.empty());
  EXPECT_TRUE(loader_->waiting.empty());
}

TEST_F(WebViewTest, EvaluatesScriptsInTheEngine) {
  engine().answer("document.title", "Title");
  engine().setAnswerer([](std::string_view s) -> std::optional<std::string> {
    if (s == "1+1") return "2";
    return std::nullopt;
  });
  EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("1+1"), "2");
  EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("document.title"), "Title");
  EXPECT_EQ(view_->stringByEvaluatingJavaScriptFromString("unknown()"), "");
  // The same evaluation reached by selector through the runtime returns an id whose text is the
  // result.
  auto viaRuntime = rt::send(view_, "stringByEvaluatingJavaScriptFromString:", {rt::Value(rt::Id(ns::str("1+1")))});
  EXPECT_EQ(ns::textOf(std::get<rt::Id>(viaRuntime)), "2");
  EXPECT_EQ(engine().evaluatedScripts(), (Events{"1+1", "document.title", "unknown()", "1+1"}));
}

TEST_F(WebViewTest, TheScrollViewReportsToTheViewUntilAnotherDelegateTakesOver) {
  view_->setFrame(rt::Rect{{0, 0}, {320, 480}});
  auto scroll = view_->scrollView();
  // The view is the scroll view's first delegate and its superview, and setFrame gives it the
  // view's size.
  EXPECT_EQ(scroll->delegate(), view_);
  EXPECT_EQ(scroll->frame().size, (rt::Size{320, 480}));
  EXPECT_EQ(scroll->superview(), view_);
  scroll->setContentOffset({0, 40});
  EXPECT_EQ(view_->scrolled, (std::vector<rt::Point>{{0, 40}}));

  auto other = std::make_shared<webtest::RecordingWebView>();
  // Once another delegate is set, the web view no longer hears scrolls: its count stays at 1.
  scroll->setDelegate(other);
  scroll->setContentOffset({0, 80});
  EXPECT_EQ(view_->scrolled.size(), 1u);
  EXPECT_EQ(other->scrolled.size(), 1u);
}

TEST_F(WebViewTest, AGoneDelegateIsSimplyNotCalled) {
  view_->loadRequest(requestFor("http://example.com/a"));
  // The test drops its handle while the load is pending, and the load still ends with the page
  // shown.
  delegate_.reset();
  ASSERT_TRUE(pump([&] { return !view_->finished.empty() && !view_->isLoading(); }));
  EXPECT_EQ(view_->request()->URL()->absoluteString(), "http://example.com/a");
}

// The platform's release clean-up, run from a destructor: load the empty
// text, stop, drop the delegate, leave the superview.
class CleaningView : public webtest::RecordingWebView {
 public:
  // The platform's clean-up order, run while the view is being destroyed.
  ~CleaningView() override {
    loadHTMLString("", nullptr);
    stopLoading();
    setDelegate(nullptr);
    removeFromSuperview();
  }
};

TEST_F(WebViewTest, ReleaseCleanUpTellsNobodyAndLeavesNothingBehind) {
  auto parent = std::make_shared<ui::View>();
  auto delegate = std::make_shared<webtest::RecordingDelegate>();
  {
    auto view = std::make_shared<CleaningView>();
    view->setEngineFactory(web::FakeEngine::factory());
    view->setResourceLoader(loader_);
    view->setDelegate(delegate);
    parent->addSubview(view);
    view->loadRequest(requestFor("http://slow.example/"));
    ASSERT_TRUE(pump([&] { return !loader_->waiting.empty(); }));
    // The view is detached here, before the scope ends.
    view->removeFromSuperview();
  }
  // The destructor's load, stop and delegate removal add nothing: the delegate heard only the
  // decision and the start.
  EXPECT_EQ(delegate->events, (Events{"decide 5 http://slow.example/", "start"}));
  // The pending slow load was cancelled with the view.
  EXPECT_EQ(loader_->cancelled.size(), 1u);
  // The cancelled load's completion is still posted and must run without reaching anybody.
  settle();  // the cancelled load's completion finds no view
  EXPECT_EQ(delegate->events.size(), 2u);
  EXPECT_TRUE(parent->subviews().empty());
}

}  // namespace
