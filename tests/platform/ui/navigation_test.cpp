/*
 * Drives view-controller life cycles through navigation stacks, presentation and bar items, on
 * FrameTest's fresh application and event log. RecordingController writes each life-cycle call to
 * the shared events list, so most checks compare that list with an exact expected order. Trace
 * lines show which pushes and pops were accepted. Target is registered under "tapped:" and "back"
 * so that bar button items can reach it by selector.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/platform/ui/frame_support.h"

using frame_test::events;
using frame_test::recording;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A target for bar button items and buttons.
class Target : public rt::Object {
  RT_CLASS(Target, rt::Object)
 public:
  // Each sender passed to "tapped:", so the test can see that the bar item itself arrives.
  std::vector<rt::Id> senders;
  int plainCalls = 0;
  void withSender(rt::Id sender) { senders.push_back(sender); }
  void plain() { ++plainCalls; }
};

}  // namespace

// "tapped:" takes the sender and "back" takes none, matching the two member functions.
RT_DEFINE_CLASS(Target, [](rt::ClassBuilder<Target>& b) {
  b.method("tapped:", &Target::withSender);
  b.method("back", &Target::plain);
})

namespace {

using NavigationTest = frame_test::FrameTest;

// The first view() call loads; the second returns the same view without loading again, so the
// events show one loadView and one viewDidLoad.
TEST_F(NavigationTest, ViewLoadsOnceOnFirstAccess) {
  auto vc = recording("a");
  EXPECT_FALSE(vc->isViewLoaded());
  auto view = vc->view();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->frame(), ui::Screen::main()->bounds());
  EXPECT_EQ(vc->view(), view);
  EXPECT_THAT(events(), ElementsAre("a loadView", "a viewDidLoad"));
}

// A controller whose loadView asks for its own view, and sets none.
class Reentrant : public ui::ViewController {
 public:
  // Starts non-null, so the test can tell a null view() answer inside loadView from loadView never
  // running.
  rt::Ref<ui::View> seenInsideLoad = std::make_shared<ui::View>();
  int didLoad = 0;
  // Asks for the view while it is being loaded and sets none, covering reentry and a loadView that
  // leaves the view unset.
  void loadView() override { seenInsideLoad = view(); }
  void viewDidLoad() override { ++didLoad; }
};

TEST_F(NavigationTest, LoadViewThatAsksForTheViewOrSetsNoneStillEndsWithOneView) {
  auto vc = std::make_shared<Reentrant>();
  auto v = vc->view();
  EXPECT_EQ(vc->seenInsideLoad, nullptr);  // no second load from inside the first
  // Even though loadView set no view, a view exists afterwards and viewDidLoad ran once.
  ASSERT_TRUE(v);
  EXPECT_EQ(vc->view(), v);
  EXPECT_EQ(vc->didLoad, 1);
}

TEST_F(NavigationTest, PushAndPopSendTheAppearanceCallsInOrder) {
  auto root = recording("root");
  auto nav = ui::NavigationController::withRootViewController(root);
  auto window = showInWindow(nav);
  // Showing in a window loads and shows the root with non-animated calls.
  EXPECT_THAT(events(), ElementsAre("root loadView", "root viewDidLoad", "root willAppear", "root didAppear"));
  EXPECT_EQ(root->navigationController(), nav);

  events().clear();
  auto second = recording("second");
  // The order is: the new controller loads, then both will-calls (old, then new), then both
  // did-calls.
  nav->pushViewController(second, true);
  EXPECT_THAT(events(), ElementsAre("second loadView", "second viewDidLoad", "root willDisappear animated",
                                    "second willAppear animated", "root didDisappear animated",
                                    "second didAppear animated"));
  EXPECT_EQ(nav->topViewController(), second);
  EXPECT_EQ(second->navigationController(), nav);
  EXPECT_TRUE(second->view()->isDescendantOfView(window.get()));
  // The covered root's view leaves the window.
  EXPECT_FALSE(root->view()->isDescendantOfView(window.get()));
  EXPECT_EQ(nav->lastTransition().operation, ui::NavigationController::Operation::Push);
  EXPECT_TRUE(nav->lastTransition().animated);

  events().clear();
  EXPECT_EQ(nav->popViewControllerAnimated(false), second);
  EXPECT_THAT(events(), ElementsAre("second willDisappear", "root willAppear", "second didDisappear", "root didAppear"));
  // A popped controller no longer has a navigation controller.
  EXPECT_EQ(second->navigationController(), nullptr);
  EXPECT_TRUE(root->view()->isDescendantOfView(window.get()));
  EXPECT_FALSE(nav->lastTransition().animated);

  events().clear();
  EXPECT_EQ(nav->popViewControllerAnimated(true), nullptr);  // the root stays
  EXPECT_THAT(events(), IsEmpty());
  EXPECT_EQ(nav->viewControllers().size(), 1u);

  // The trace names the runtime class, here RecordingController for both.
  EXPECT_TRUE(trace.contains("screen push RecordingController"));
  EXPECT_TRUE(trace.contains("screen pop RecordingController"));
}

TEST_F(NavigationTest, StackChangesOffScreenSendNoAppearanceCalls) {
  auto nav = ui::NavigationController::withRootViewController(recording("root"));
  auto second = recording("second");
  nav->pushViewController(second, false);
  EXPECT_THAT(events(), IsEmpty());  // nothing loaded while nobody looks
  showInWindow(nav);
  // On showing, only the top controller loads and appears; the root stays unloaded.
  EXPECT_THAT(events(), ElementsAre("second loadView", "second viewDidLoad", "second willAppear", "second didAppear"));
}

// Five refused pushes: null, a controller already on this stack, a navigation controller, the
// stack itself, and a controller on another stack.
TEST_F(NavigationTest, RefusedPushesLeaveTheStackAlone) {
  auto root = recording("root");
  auto nav = ui::NavigationController::withRootViewController(root);
  auto other = ui::NavigationController::withRootViewController(recording("x"));
  nav->pushViewController(nullptr, false);
  nav->pushViewController(root, false);   // already on this stack
  nav->pushViewController(other, false);  // a navigation controller
  nav->pushViewController(nav, false);    // itself
  auto elsewhere = recording("elsewhere");
  other->pushViewController(elsewhere, false);
  nav->pushViewController(elsewhere, false);  // on another stack
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  // The trace is shared by both stacks, so the one push onto other is the only line counted.
  auto lines = trace.lines();
  // Only the accepted push onto `other` reached the trace.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("screen push"); }),
            1);
}

TEST_F(NavigationTest, NavigationBarHidingRecordsTheAnimatedFlagAndTintFallsBackToAppearance) {
  auto nav = ui::NavigationController::withRootViewController(recording("root"));
  showInWindow(nav);
  EXPECT_FALSE(nav->isNavigationBarHidden());
  nav->setNavigationBarHidden(true, true);
  EXPECT_TRUE(nav->isNavigationBarHidden());
  // lastBarChangeAnimated holds the flag of the most recent change.
  EXPECT_TRUE(nav->lastBarChangeAnimated());
  EXPECT_FALSE(ui::isVisible(*nav->navigationBar()));
  // The animated argument defaults to false, as lastBarChangeAnimated then shows.
  nav->setNavigationBarHidden(false);
  EXPECT_FALSE(nav->isNavigationBarHidden());
  EXPECT_FALSE(nav->lastBarChangeAnimated());
  // Called by selector with both arguments as runtime values, the same method hides the bar.
  rt::send(nav, "setNavigationBarHidden:animated:", {rt::Value(true), rt::Value(true)});
  EXPECT_TRUE(nav->isNavigationBarHidden());

  auto bar = nav->navigationBar();
  // With no tint of its own and no appearance tint, the bar reports nullopt.
  EXPECT_EQ(bar->tintColor(), std::nullopt);
  ui::Color grey{0.5, 0.5, 0.5, 1};
  // The appearance tint is global; FrameTest's SetUp resets it so it does not leak into the next
  // test.
  ui::NavigationBar::setAppearanceTintColor(grey);
  // Reading falls back to the appearance tint when the bar has none, so a bar made earlier changes
  // too.
  EXPECT_EQ(bar->tintColor(), grey);
  auto fresh = ui::NavigationController::withRootViewController(recording("b"))->navigationBar();
  EXPECT_EQ(fresh->tintColor(), grey);  // every bar, also ones made later
  bar->setTintColor(ui::Color::black());
  // A bar's own tint wins over the appearance tint.
  EXPECT_EQ(bar->tintColor(), ui::Color::black());
}

TEST_F(NavigationTest, BarItemsFollowTheStackAndPerformTheirActionOnTheTarget) {
  auto root = recording("root");
  auto nav = ui::NavigationController::withRootViewController(root);
  auto target = std::make_shared<Target>();
  auto item = ui::BarButtonItem::withImage(ui::Image::imageNamed("Grey-arrow"), ui::BarButtonItemStyle::Plain, target,
                                           "tapped:");
  // Items are set on the root's navigation item; the bar shows the item of the top controller.
  root->navigationItem()->setLeftBarButtonItem(item);
  root->navigationItem()->setTitle("Home");
  EXPECT_EQ(nav->navigationBar()->topItem()->leftBarButtonItem(), item);
  EXPECT_EQ(item->image()->name(), "Grey-arrow");

  // tap delivers "tapped:" with the item as sender.
  EXPECT_TRUE(nav->navigationBar()->topItem()->leftBarButtonItem()->tap());
  ASSERT_EQ(target->senders.size(), 1u);
  EXPECT_EQ(target->senders[0], item);

  auto second = recording("second");
  nav->pushViewController(second, false);
  EXPECT_EQ(nav->navigationBar()->topItem(), second->navigationItem());
  nav->popViewControllerAnimated(false);
  // After the pop, the root's item, with its title, is on top again.
  EXPECT_EQ(nav->navigationBar()->topItem()->title(), "Home");

  auto plain = ui::BarButtonItem::withTitle("Back", ui::BarButtonItemStyle::Plain, target, "back");
  EXPECT_TRUE(plain->tap());
  EXPECT_EQ(target->plainCalls, 1);
  plain->setEnabled(false);
  // A disabled item neither calls its target nor reports success.
  EXPECT_FALSE(plain->tap());
  auto unanswered = ui::BarButtonItem::withTitle("x", ui::BarButtonItemStyle::Done, target, "noSuchAction:");
  EXPECT_FALSE(unanswered->tap());  // logged, not raised
  target.reset();
  EXPECT_FALSE(item->tap());  // the target is not owned
}

TEST_F(NavigationTest, PresentationAddsTheViewToTheWindowAndRunsCompletionsLater) {
  auto root = recording("root");
  auto window = showInWindow(root);
  auto modal = recording("modal");
  events().clear();
  bool presentedDone = false;
  // The completion is queued on the main queue rather than run inline, so presentedDone stays
  // false until the queue is drained.
  root->presentViewController(modal, true, [&] { presentedDone = true; });
  EXPECT_FALSE(presentedDone);  // never inside the call
  EXPECT_THAT(events(), ElementsAre("modal loadView", "modal viewDidLoad", "modal willAppear animated",
                                    "modal didAppear animated"));
  EXPECT_EQ(root->presentedViewController(), modal);
  EXPECT_EQ(modal->presentingViewController(), root);
  // The presented view is added straight to the window.
  EXPECT_EQ(modal->view()->superview(), window);
  drainMainQueue();
  EXPECT_TRUE(presentedDone);

  // Already presenting: refused, the completion never runs.
  bool secondDone = false;
  // A second presentation while one is shown is refused; draining the queue shows its completion
  // was dropped, not just delayed.
  root->presentViewController(recording("other"), false, [&] { secondDone = true; });
  drainMainQueue();
  EXPECT_FALSE(secondDone);
  EXPECT_EQ(root->presentedViewController(), modal);

  events().clear();
  bool dismissed = false;
  modal->dismissViewControllerAnimated(false, [&] { dismissed = true; });  // from the presented side
  // Only the modal gets disappearance calls; the root gets no appearance calls.
  EXPECT_THAT(events(), ElementsAre("modal willDisappear", "modal didDisappear"));
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(modal->view()->superview(), nullptr);
  // The presenting side records the animated flag of the dismissal.
  EXPECT_FALSE(root->lastPresentationAnimated());
  drainMainQueue();
  EXPECT_TRUE(dismissed);
}

TEST_F(NavigationTest, PresentingFromAControllerOutsideAnyWindowIsRefused) {
  auto loose = recording("loose");
  loose->view();
  // loose's view is loaded but is in no window, so the presentation is refused.
  loose->presentViewController(recording("modal"), false, nullptr);
  EXPECT_EQ(loose->presentedViewController(), nullptr);
}

TEST_F(NavigationTest, DismissingTakesEverythingPresentedAboveAlong) {
  auto root = recording("root");
  showInWindow(root);
  auto first = recording("first");
  auto second = recording("second");
  root->presentViewController(first, false, nullptr);
  first->presentViewController(second, false, nullptr);
  // Dismissing from the root also removes second, which first presented.
  root->dismissViewControllerAnimated(true, nullptr);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(first->presentedViewController(), nullptr);
  EXPECT_EQ(second->presentingViewController(), nullptr);
  EXPECT_EQ(second->view()->superview(), nullptr);
}

TEST_F(NavigationTest, LifeCycleOperationsAnswerByName) {
  auto vc = recording("byname");
  EXPECT_EQ(rt::classNameOf(vc), "RecordingController");
  // rt::send dispatches by selector to the override, so the event has the same form as a direct
  // call.
  rt::send(vc, "viewWillAppear:", {rt::Value(true)});
  EXPECT_THAT(events(), ElementsAre("byname willAppear animated"));
  auto nav = ui::NavigationController::withRootViewController(vc);
  // The reply is a runtime value; std::get<rt::Id> throws if it holds any other type.
  EXPECT_EQ(ns::as<ui::ViewController>(std::get<rt::Id>(rt::send(nav, "topViewController"))), vc);
}

}  // namespace
