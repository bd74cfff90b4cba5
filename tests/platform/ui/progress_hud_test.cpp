/*
 * Checks the progress overlay's bookkeeping for each view. Showing adds an overlay sized to the
 * view's bounds, and hiding removes the newest overlay shown on that view. Every show and hide is
 * appended to a bounded history whose entries hold the view weakly. The fixture's trace collects
 * the overlay's log lines.
 */
#include <gtest/gtest.h>

#include "tests/platform/ui/frame_support.h"

namespace {

using ProgressHUDTest = frame_test::FrameTest;

TEST_F(ProgressHUDTest, ShowAndHideAreRecordedPerView) {
  auto view = std::make_shared<ui::View>(rt::Rect{{0, 0}, {375, 667}});
  auto other = std::make_shared<ui::View>();
  auto content = std::make_shared<ui::View>();
  EXPECT_FALSE(ui::ProgressHUD::hideHUDForView(view, true));  // nothing shown: nothing recorded

  auto hud = ui::ProgressHUD::showHUDAddedTo(view, true);
  ASSERT_TRUE(hud);
  EXPECT_EQ(hud->frame(), view->bounds());
  EXPECT_TRUE(ui::ProgressHUD::isShownOn(view));
  EXPECT_FALSE(ui::ProgressHUD::isShownOn(other));
  view->addSubview(content);  // other views may come on top
  EXPECT_EQ(ui::ProgressHUD::HUDForView(view), hud);

  // Shown twice: one hide leaves the other.
  auto second = ui::ProgressHUD::showHUDAddedTo(view, false);
  // The hide takes the newest overlay (second), so the first one still counts as shown.
  EXPECT_TRUE(ui::ProgressHUD::hideHUDForView(view, true));
  EXPECT_EQ(second->superview(), nullptr);
  EXPECT_TRUE(ui::ProgressHUD::isShownOn(view));
  EXPECT_TRUE(ui::ProgressHUD::hideHUDForView(view, false));
  EXPECT_FALSE(ui::ProgressHUD::isShownOn(view));
  // A null view gets no overlay and, as the size check below shows, adds no history entry.
  EXPECT_EQ(ui::ProgressHUD::showHUDAddedTo(nullptr, true), nullptr);

  auto history = ui::ProgressHUD::history();
  // Four entries, two shows then two hides; the refused hide at the start and the null show record
  // nothing.
  ASSERT_EQ(history.size(), 4u);
  struct Expected {
    bool shown, animated;
  };
  const Expected expected[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (size_t i = 0; i < history.size(); ++i) {
    EXPECT_EQ(history[i].shown, expected[i].shown) << i;
    EXPECT_EQ(history[i].animated, expected[i].animated) << i;
    EXPECT_EQ(history[i].view.lock(), view) << i;
  }
  EXPECT_TRUE(trace.contains("screen progress overlay shown"));
  EXPECT_TRUE(trace.contains("screen progress overlay hidden"));
}

TEST_F(ProgressHUDTest, HistoryKeepsOnlyTheNewestEvents) {
  auto view = std::make_shared<ui::View>();
  // There are 2 × (limit + 10) events, more than the limit. Only the newest limit remain, and the
  // last of them is a hide.
  for (size_t i = 0; i < ui::ProgressHUD::kHistoryLimit + 10; ++i) {
    ui::ProgressHUD::showHUDAddedTo(view, true);
    ui::ProgressHUD::hideHUDForView(view, false);
  }
  auto history = ui::ProgressHUD::history();
  EXPECT_EQ(history.size(), ui::ProgressHUD::kHistoryLimit);
  EXPECT_FALSE(history.back().shown);
}

}  // namespace
