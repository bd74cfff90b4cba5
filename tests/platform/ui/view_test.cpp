/*
 * Exercises the view tree and the objects that answer delegate calls through the runtime's by-name
 * dispatch. Listener binds two selectors so alerts and scroll views can reach it, while Mute binds
 * none and stands for a delegate that cannot answer. The tests cover subview order and ownership,
 * frame and bounds arithmetic, parsing the screen setting, alert button taps and scroll offset
 * notices. AlertViewTest empties the shared list of shown alerts before and after each case.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/foundation/value.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/scroll_view.h"
#include "platform/ui/view.h"

namespace {

// Records what the runtime delivers to a delegate.
class Listener : public rt::Object {
  RT_CLASS(Listener, rt::Object)
 public:
  // Button indices in the order the alerts reported them.
  std::vector<int64_t> clicked;
  std::vector<rt::Point> offsets;
  void alertClicked(const rt::Ref<ui::AlertView>& alert, int64_t index) {
    ASSERT_TRUE(alert);
    EXPECT_FALSE(alert->isVisible());  // dismissed before the delegate hears of it
    clicked.push_back(index);
  }
  void didScroll(const rt::Ref<ui::ScrollView>& view) { offsets.push_back(view->contentOffset()); }
};

// A delegate that answers none of the operations.
class Mute : public rt::Object {
  RT_CLASS(Mute, rt::Object)
};

}  // namespace

// Maps the selector names the alert and scroll view send onto these members. A delegate lacking a
// binding, like Mute, is skipped instead of called.
RT_DEFINE_CLASS(Listener, [](rt::ClassBuilder<Listener>& b) {
  b.method("alertView:clickedButtonAtIndex:", &Listener::alertClicked);
  b.method("scrollViewDidScroll:", &Listener::didScroll);
})
RT_DEFINE_CLASS_PLAIN(Mute)

namespace {

// Drops ownership so that subview lists compare by identity in EXPECT_EQ.
std::vector<ui::View*> raw(const std::vector<rt::Ref<ui::View>>& views) {
  std::vector<ui::View*> out;
  for (auto& v : views) out.push_back(v.get());
  return out;
}

TEST(View, SubviewsKeepOrderAndMoveBetweenSuperviews) {
  auto root = std::make_shared<ui::View>();
  auto other = std::make_shared<ui::View>();
  auto a = std::make_shared<ui::View>(), b = std::make_shared<ui::View>(), c = std::make_shared<ui::View>();
  root->addSubview(a);
  root->addSubview(b);
  root->addSubview(c);
  EXPECT_EQ(raw(root->subviews()), (std::vector<ui::View*>{a.get(), b.get(), c.get()}));
  EXPECT_EQ(b->superview(), root);

  // Re-adding a present subview moves it to the end of the list, so a,b,c becomes b,c,a.
  root->addSubview(a);  // again: moves to the front
  EXPECT_EQ(raw(root->subviews()), (std::vector<ui::View*>{b.get(), c.get(), a.get()}));

  other->addSubview(b);  // taken from its old superview
  EXPECT_EQ(raw(root->subviews()), (std::vector<ui::View*>{c.get(), a.get()}));
  EXPECT_EQ(b->superview(), other);

  c->removeFromSuperview();
  EXPECT_EQ(c->superview(), nullptr);
  EXPECT_EQ(raw(root->subviews()), (std::vector<ui::View*>{a.get()}));
  c->removeFromSuperview();  // without a superview: nothing
}

TEST(View, RefusesCyclesAndForgetsAFreedSuperview) {
  auto parent = std::make_shared<ui::View>();
  auto child = std::make_shared<ui::View>();
  auto grandchild = std::make_shared<ui::View>();
  parent->addSubview(child);
  child->addSubview(grandchild);
  // Both adds are refused, because parent is an ancestor of grandchild and a view cannot contain
  // itself; the tree stays parent, child, grandchild.
  grandchild->addSubview(parent);  // would make a cycle
  child->addSubview(child);
  EXPECT_EQ(parent->superview(), nullptr);
  EXPECT_TRUE(child->subviews().size() == 1 && child->subviews()[0] == grandchild);

  std::weak_ptr<ui::View> weakChild = child;
  child.reset();
  // Only parent's subview list keeps child alive now.
  EXPECT_FALSE(weakChild.expired());  // the superview owns its subviews
  parent.reset();
  EXPECT_TRUE(weakChild.expired());
  // The superview link does not own, so freeing the tree leaves it null instead of dangling.
  EXPECT_EQ(grandchild->superview(), nullptr);  // its superview went with the tree
}

TEST(View, RemovingTheLastReferenceFromInsideStaysSafe) {
  auto parent = std::make_shared<ui::View>();
  std::weak_ptr<ui::View> weak;
  {
    auto child = std::make_shared<ui::View>();
    weak = child;
    parent->addSubview(child);
  }
  // The view must not touch itself after its superview drops the last reference during removal.
  weak.lock()->removeFromSuperview();  // the superview held the only reference
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(parent->subviews().empty());
}

TEST(View, FrameAndBoundsFollowEachOther) {
  ui::View v(rt::Rect{{10, 20}, {100, 50}});
  EXPECT_EQ(v.bounds(), (rt::Rect{{0, 0}, {100, 50}}));
  v.setFrame(rt::Rect{{0, 0}, {40, 30}});
  EXPECT_EQ(v.bounds().size, (rt::Size{40, 30}));
  // The new 20×10 bounds keep the old frame's centre at (20, 15). The frame origin therefore
  // becomes (20−10, 15−5) = (10, 10), while the bounds origin stays as given.
  v.setBounds(rt::Rect{{5, 5}, {20, 10}});  // resized around the centre (20, 15)
  EXPECT_EQ(v.frame(), (rt::Rect{{10, 10}, {20, 10}}));
  EXPECT_EQ(v.bounds().origin, (rt::Point{5, 5}));
}

TEST(View, OperationsAnswerThroughTheRuntime) {
  auto v = std::make_shared<ui::View>();
  // Setters reached by selector name with boxed arguments land in the same state as direct calls.
  rt::send(v, "setTag:", {rt::Value(int64_t{7})});
  rt::send(v, "setHidden:", {rt::Value(true)});
  EXPECT_EQ(v->tag(), 7);
  EXPECT_TRUE(v->isHidden());
  EXPECT_EQ(rt::classNameOf(v), "UIView");
}

TEST(Screen, ReadsTheSetting) {
  struct Case {
    const char* text;
    std::optional<ui::ScreenMetrics> metrics;
  };
  // Only WIDTHxHEIGHT@SCALE with positive plain decimals parses. A missing part, zero, a sign,
  // trailing text, an exponent or empty text all give nullopt.
  const Case cases[] = {
      {"375x667@2", ui::ScreenMetrics{{375, 667}, 2}},
      {"414x896@3", ui::ScreenMetrics{{414, 896}, 3}},
      {"320.5x480@1.5", ui::ScreenMetrics{{320.5, 480}, 1.5}},
      {"375x667", std::nullopt},
      {"375@2", std::nullopt},
      {"0x667@2", std::nullopt},
      {"-1x667@2", std::nullopt},
      {"375x667@2x", std::nullopt},
      {"375x667@", std::nullopt},
      {"1e3x667@2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ui::Screen::parseSetting(c.text), c.metrics) << c.text;

  // Unparseable or empty text falls back to 375×667 at scale 2.
  EXPECT_EQ(ui::Screen::fromSetting("")->bounds(), (rt::Rect{{0, 0}, {375, 667}}));
  EXPECT_EQ(ui::Screen::fromSetting("garbage")->scale(), 2);
  auto big = ui::Screen::fromSetting("768x1024@1");
  EXPECT_EQ(big->bounds().size, (rt::Size{768, 1024}));
  EXPECT_EQ(big->scale(), 1);
}

// The main screen is made once per process, so this runs in a fresh process
// of its own: other tests of this program may have asked for it already.
TEST(ScreenDeathTest, MainScreenReadsTheSettingOnce) {
  // The variable is removed right after the first main() call. Matching values and the same object
  // on the second call show the setting was read once and kept.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("ZOLVAN_SCREEN", "414x896@3", 1);
        auto main = ui::Screen::main();
        ::unsetenv("ZOLVAN_SCREEN");
        bool ok = main->bounds().size == (rt::Size{414, 896}) && main->scale() == 3 && ui::Screen::main() == main;
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

class AlertViewTest : public ::testing::Test {
 protected:
  void SetUp() override { ui::AlertView::clearShownAlerts(); }
  void TearDown() override { ui::AlertView::clearShownAlerts(); }
};

TEST_F(AlertViewTest, TapTellsTheDelegateTheButtonIndex) {
  auto listener = std::make_shared<Listener>();
  // The cancel title takes index 0 and the others follow, so 0 is 取消, 1 is OK and 2 is More. Index
  // 3 is out of range and gives an empty title.
  auto alert = ui::AlertView::make("提示", "message", listener, "取消", {"OK", "More"});
  EXPECT_EQ(alert->cancelButtonIndex(), 0);
  EXPECT_EQ(alert->numberOfButtons(), 3);
  EXPECT_EQ(alert->buttonTitleAtIndex(2), "More");
  EXPECT_EQ(alert->buttonTitleAtIndex(3), "");

  // Taps are refused until the alert is shown.
  EXPECT_FALSE(alert->tapButton(1));  // not shown yet
  alert->show();
  ASSERT_EQ(ui::AlertView::shownAlerts().size(), 1u);
  EXPECT_EQ(ui::AlertView::shownAlerts()[0]->title(), "提示");
  EXPECT_FALSE(alert->tapButton(3));
  EXPECT_FALSE(alert->tapButton(-1));
  EXPECT_TRUE(listener->clicked.empty());

  EXPECT_TRUE(alert->tapButton(2));
  EXPECT_EQ(listener->clicked, std::vector<int64_t>{2});
  EXPECT_FALSE(alert->tapButton(0));  // dismissed by the first tap
  EXPECT_EQ(ui::AlertView::shownAlerts().size(), 1u);  // the record stays
}

TEST_F(AlertViewTest, DelegatesThatCannotHearAreSkipped) {
  // Without a cancel title the index is −1 and "OK" becomes button 0. Mute has no binding, so the
  // tap succeeds without a call.
  auto withoutCancel = ui::AlertView::make("t", "m", std::make_shared<Mute>(), std::nullopt, {"OK"});
  EXPECT_EQ(withoutCancel->cancelButtonIndex(), -1);
  withoutCancel->show();
  EXPECT_TRUE(withoutCancel->tapButton(0));

  auto listener = std::make_shared<Listener>();
  auto gone = ui::AlertView::make("t", "m", listener, "Cancel");
  listener.reset();  // the delegate is not owned
  // The alert holds its delegate weakly, so it reads null once the listener is freed, and a tap
  // still succeeds.
  EXPECT_EQ(gone->delegate(), nullptr);
  gone->show();
  EXPECT_TRUE(gone->tapButton(0));
  // Both alerts are in the list, since SetUp emptied it.
  EXPECT_EQ(ui::AlertView::shownAlerts().size(), 2u);
}

TEST(ScrollView, TellsTheDelegateWhenTheOffsetChanges) {
  auto scroll = std::make_shared<ui::ScrollView>(rt::Rect{{0, 0}, {320, 480}});
  auto listener = std::make_shared<Listener>();
  EXPECT_TRUE(scroll->bounces());
  scroll->setContentSize({320, 2000});
  scroll->setDelegate(listener);
  scroll->setContentOffset({0, 100});
  scroll->setContentOffset({0, 100});  // unchanged: no call
  scroll->setContentOffset({0, 250});
  EXPECT_EQ(listener->offsets, (std::vector<rt::Point>{{0, 100}, {0, 250}}));

  // The listener is replaced, so later offsets no longer reach it.
  scroll->setDelegate(std::make_shared<Mute>());  // dropped at once: no delegate
  scroll->setContentOffset({0, 300});
  EXPECT_EQ(scroll->contentOffset(), (rt::Point{0, 300}));
  EXPECT_EQ(listener->offsets.size(), 2u);
}

}  // namespace
