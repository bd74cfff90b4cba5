/*
 * Tests alert controllers and alert views on a fixture that shows a recording root controller in a
 * window. Most tests build an alert with wechatAlert, present it from the root, then check
 * visibility, the list of shown alerts, trace lines and what each kind of tap returns. The cancel
 * handler records whether the root was still presenting anything when it ran, which shows the
 * order of dismissal and handler. The last test mixes an AlertView, whose delegate is registered
 * by selector below, with a presented controller, and checks that topAlert and tapTopAlertButton
 * act on whichever alert was shown last.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/ui/alert_view.h"
#include "tests/platform/ui/frame_support.h"

using ::testing::ElementsAre;

namespace {

class AlertControllerTest : public frame_test::FrameTest {
 protected:
  // The base SetUp must run first; root is then shown in a window so that a presented alert has a
  // window to attach its view to, as checked by comparing the alert view's superview with window.
  void SetUp() override {
    FrameTest::SetUp();
    root = frame_test::recording("root");
    window = showInWindow(root);
  }
  // The handler captures the handled pointer and this, so the vector and the fixture must outlive
  // any tap. It appends the action title plus a suffix chosen by whether the root still presents a
  // controller at that moment.
  rt::Ref<ui::AlertController> wechatAlert(std::vector<std::string>* handled) {
    auto alert = ui::AlertController::alertControllerWithTitle("提示", "微信支付出错,选择其他支付方式",
                                                               ui::AlertControllerStyle::Alert);
    alert->addAction(ui::AlertAction::actionWithTitle("好", ui::AlertActionStyle::Cancel,
                                                      [handled, this](const rt::Ref<ui::AlertAction>& a) {
                                                        // Dismissed before the handler runs.
                                                        handled->push_back(a->title() + (root->presentedViewController()
                                                                                             ? " while shown"
                                                                                             : " after dismissal"));
                                                      }));
    return alert;
  }
  rt::Ref<frame_test::RecordingController> root;
  rt::Ref<ui::Window> window;
};

TEST_F(AlertControllerTest, TappingAnActionDismissesThenRunsItsHandler) {
  std::vector<std::string> handled;
  auto alert = wechatAlert(&handled);
  alert->addAction(ui::AlertAction::actionWithTitle("Other", ui::AlertActionStyle::Destructive, nullptr));
  // Index 0 exists here, but taps are refused until the alert is presented.
  EXPECT_FALSE(alert->tapActionAtIndex(0));  // not presented yet

  root->presentViewController(alert, true, nullptr);
  EXPECT_TRUE(alert->isVisible());
  EXPECT_EQ(alert->view()->superview(), window);
  EXPECT_THAT(ui::AlertController::shownAlertControllers(), ElementsAre(alert));
  // The trace line quotes the title, then gives the message and the button titles in the order
  // they were added.
  EXPECT_TRUE(trace.contains("alert shown \"提示\": 微信支付出错,选择其他支付方式 [好, Other]"));

  // With two actions, index 2 is past the end and -1 is below zero; both are refused without
  // dismissing the alert.
  EXPECT_FALSE(alert->tapActionAtIndex(2));
  EXPECT_FALSE(alert->tapActionAtIndex(-1));
  EXPECT_TRUE(alert->tapActionWithTitle("好"));
  EXPECT_THAT(handled, ElementsAre("好 after dismissal"));
  EXPECT_FALSE(alert->isVisible());
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_TRUE(trace.contains("alert tapped \"好\" on \"提示\""));
  EXPECT_FALSE(alert->tapActionAtIndex(0));  // gone with the first tap
  EXPECT_EQ(handled.size(), 1u);
}

TEST_F(AlertControllerTest, OnlyOneCancelActionAndDisabledActionsDoNothing) {
  std::vector<std::string> handled;
  auto alert = wechatAlert(&handled);
  // A second Cancel-style action is dropped, so the action count stays at 1 and the disabled
  // action added next lands at index 1.
  alert->addAction(ui::AlertAction::actionWithTitle("Cancel again", ui::AlertActionStyle::Cancel, nullptr));
  ASSERT_EQ(alert->actions().size(), 1u);
  auto disabled = ui::AlertAction::actionWithTitle("Later", ui::AlertActionStyle::Default,
                                                   [&](const rt::Ref<ui::AlertAction>&) { handled.push_back("x"); });
  disabled->setEnabled(false);
  alert->addAction(disabled);
  root->presentViewController(alert, false, nullptr);
  // Tapping a disabled action returns false, leaves the alert visible and does not run its
  // handler.
  EXPECT_FALSE(alert->tapActionAtIndex(1));
  EXPECT_TRUE(alert->isVisible());
  EXPECT_TRUE(handled.empty());
}

// Delegate of alert views in the mixed test.
class AlertViewListener : public rt::Object {
  RT_CLASS(AlertViewListener, rt::Object)
 public:
  // Button indexes in the order alertView:clickedButtonAtIndex: delivered them.
  std::vector<int64_t> clicked;
};

}  // namespace

RT_DEFINE_CLASS(AlertViewListener, [](rt::ClassBuilder<AlertViewListener>& b) {
  // The sender argument is ignored; only the index is kept.
  b.method("alertView:clickedButtonAtIndex:",
           [](AlertViewListener& l, rt::Id, int64_t index) { l.clicked.push_back(index); });
})

namespace {

TEST_F(AlertControllerTest, TheTopAlertIsTheLastShownOfEitherKind) {
  // With nothing shown, topAlert is empty and a tap by index fails.
  EXPECT_EQ(ui::topAlert(), std::nullopt);
  EXPECT_FALSE(ui::tapTopAlertButton(0));

  auto listener = std::make_shared<AlertViewListener>();
  auto first = ui::AlertView::make("消息", "one", listener, "取消", {"查看"});
  first->show();
  std::vector<std::string> handled;
  auto controller = wechatAlert(&handled);
  root->presentViewController(controller, true, nullptr);
  // No cancel title is given here, so its buttons are just the two others, and tapping the second
  // one reports index 1 to the delegate.
  auto away = ui::AlertView::make("提示", "away", listener, std::nullopt, {"允许", "不允许"});
  away->show();

  // Alerts of both kinds are listed in the order they were shown.
  auto all = ui::visibleAlerts();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].alert, first);
  EXPECT_EQ(all[1].alert, controller);
  EXPECT_EQ(all[2].alert, away);
  EXPECT_THAT(all[2].buttons, ElementsAre("允许", "不允许"));

  EXPECT_TRUE(ui::tapTopAlertButton("不允许"));  // the away alert
  EXPECT_THAT(listener->clicked, ElementsAre(1));
  EXPECT_TRUE(trace.contains("alert tapped \"不允许\" on \"提示\""));

  // Once the top alert is tapped away, the top falls back to the controller shown before it.
  ASSERT_TRUE(ui::topAlert());
  EXPECT_EQ(ui::topAlert()->alert, controller);
  // An index past the end or an unknown title fails and leaves the controller shown.
  EXPECT_FALSE(ui::tapTopAlertButton(5));
  EXPECT_FALSE(ui::tapTopAlertButton("nothing"));
  EXPECT_TRUE(ui::tapTopAlertButton(0));
  EXPECT_THAT(handled, ElementsAre("好 after dismissal"));

  // The first alert, shown again after being tapped, counts as shown last.
  EXPECT_TRUE(ui::tapTopAlertButton("查看"));
  // After the first alert is tapped, no alert is left visible.
  EXPECT_EQ(ui::topAlert(), std::nullopt);
  auto second = ui::AlertView::make("消息", "two", listener, "取消", {"查看"});
  second->show();
  first->show();
  EXPECT_EQ(ui::topAlert()->alert, first);
  EXPECT_EQ(ui::visibleAlerts().size(), 2u);
}

}  // namespace
