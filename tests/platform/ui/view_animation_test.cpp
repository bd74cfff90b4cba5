// View animations: the new values at once, the completion later (or when a
// test flushes), each animation recorded as it was asked for.
#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/view.h"

namespace {

class ViewAnimation : public testing::Test {
 protected:
  void TearDown() override {
    ui::ViewAnimationsForTesting::holdCompletions(false);
    ui::ViewAnimationsForTesting::clear();
  }
};

TEST_F(ViewAnimation, ValuesChangeAtOnceAndTheCompletionRunsOnALaterTurn) {
  auto view = std::make_shared<ui::View>();
  bool finished = false;
  ui::View::animateWithDuration(
      0.3, [&] { view->setAlpha(0.5); }, [&](bool done) { finished = done; });
  EXPECT_EQ(view->alpha(), 0.5);
  EXPECT_FALSE(finished);  // never inside the call
  EXPECT_TRUE(dispatch::RunLoop::main().runUntil([&] { return finished; }, 30000));
}

TEST_F(ViewAnimation, HeldCompletionsRunInOrderAtAFlushWithTheOnesTheyStart) {
  ui::ViewAnimationsForTesting::clear();
  ui::ViewAnimationsForTesting::holdCompletions(true);
  auto view = std::make_shared<ui::View>();
  std::vector<std::string> steps;
  // A shake: out, back and forth twice, then home from where it is.
  view->setTransform(ui::AffineTransformMakeTranslation(-4, 0));
  ui::View::animateWithDuration(
      0.07, 0,
      ui::View::kAnimationOptionRepeat | ui::View::kAnimationOptionAutoreverse,
      [&] {
        ui::View::setAnimationRepeatCount(2);
        view->setTransform(ui::AffineTransformMakeTranslation(4, 0));
      },
      [&](bool) {
        steps.push_back("shaken");
        ui::View::animateWithDuration(
            0.05, 0, ui::View::kAnimationOptionBeginFromCurrentState,
            [&] { view->setTransform(ui::kAffineTransformIdentity); }, [&](bool) { steps.push_back("home"); });
      });
  EXPECT_EQ(view->transform(), ui::AffineTransformMakeTranslation(4, 0));
  EXPECT_EQ(ui::ViewAnimationsForTesting::heldCompletions(), 1u);
  dispatch::RunLoop::main().runFor(20);
  EXPECT_TRUE(steps.empty());  // held, not run by the run loop

  EXPECT_EQ(ui::ViewAnimationsForTesting::flush(), 2u);
  EXPECT_EQ(steps, (std::vector<std::string>{"shaken", "home"}));
  EXPECT_TRUE(ui::AffineTransformIsIdentity(view->transform()));
  auto records = ui::ViewAnimationsForTesting::records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].duration, 0.07);
  EXPECT_EQ(records[0].options, ui::View::kAnimationOptionRepeat | ui::View::kAnimationOptionAutoreverse);
  EXPECT_EQ(records[0].repeatCount, 2);
  EXPECT_EQ(records[1].duration, 0.05);
  EXPECT_EQ(records[1].repeatCount, 0);  // the count belonged to the other animation
}

TEST(Toolbar, HiddenUntilShownAndInFrontOfTheContent) {
  auto nav = ui::NavigationController::withRootViewController(std::make_shared<ui::ViewController>());
  EXPECT_TRUE(nav->isToolbarHidden());
  nav->setToolbarHidden(false, true);
  EXPECT_FALSE(nav->isToolbarHidden());
  auto top = nav->view()->subviews().back();
  EXPECT_EQ(top, nav->toolbar());
  EXPECT_EQ(rt::classNameOf(top), "UIToolbar");
}

}  // namespace
