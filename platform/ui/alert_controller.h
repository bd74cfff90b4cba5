// Alert controllers, and the one way tests and the app's event channel find
// the alert a person sees and tap its buttons, whichever kind it is (an
// AlertView or an AlertController).
//
// An alert controller presented by a view controller is recorded in the
// list of shown alert controllers (beside the AlertView list) and traced as
// "alert shown ..."; tapping one of its actions dismisses it, then runs the
// action's handler, and is traced as "alert tapped ...". Main thread only;
// the lists are locked because tests read them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/view_controller.h"

namespace ui {

class AlertView;

enum class AlertActionStyle : int64_t { Default = 0, Cancel = 1, Destructive = 2 };
enum class AlertControllerStyle : int64_t { ActionSheet = 0, Alert = 1 };

class AlertAction final : public rt::Object {
  RT_CLASS_NAMED(AlertAction, "UIAlertAction", rt::Object)
 public:
  using Handler = std::function<void(const rt::Ref<AlertAction>& action)>;
  AlertAction() = default;
  static rt::Ref<AlertAction> actionWithTitle(std::string title, AlertActionStyle style, Handler handler);

  const std::string& title() const { return title_; }
  AlertActionStyle style() const { return style_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

 private:
  friend class AlertController;
  std::string title_;
  AlertActionStyle style_ = AlertActionStyle::Default;
  Handler handler_;
  bool enabled_ = true;
};

class AlertController final : public ViewController {
  RT_CLASS_NAMED(AlertController, "UIAlertController", ViewController)
 public:
  AlertController() = default;
  static rt::Ref<AlertController> alertControllerWithTitle(std::string title, std::string message,
                                                           AlertControllerStyle style);

  const std::string& title() const { return title_; }
  const std::string& message() const { return message_; }
  AlertControllerStyle preferredStyle() const { return style_; }

  // A second cancel-style action is refused with a log line (the platform
  // allows one).
  void addAction(const rt::Ref<AlertAction>& action);
  // In the order they were added.
  const std::vector<rt::Ref<AlertAction>>& actions() const { return actions_; }

  // True while presented.
  bool isVisible() const { return static_cast<bool>(presentingViewController()); }
  // A person's tap: the controller is dismissed, then the action's handler
  // runs. Answers false (and does nothing) when the controller is not
  // presented, or the action is missing or disabled.
  bool tapActionAtIndex(int64_t index);
  bool tapActionWithTitle(std::string_view title);

  // Every alert controller presented since the start or the last clear, in
  // presentation order.
  static std::vector<rt::Ref<AlertController>> shownAlertControllers();
  static void clearShownAlertControllers();

 protected:
  void didPresent() override;

 private:
  std::string title_, message_;
  AlertControllerStyle style_ = AlertControllerStyle::Alert;
  std::vector<rt::Ref<AlertAction>> actions_;
};

// An alert a person sees now, of either kind.
struct VisibleAlert {
  rt::Id alert;  // the AlertView or the AlertController
  std::string title, message;
  std::vector<std::string> buttons;  // in index order
};

// The visible alerts, the one shown first first.
std::vector<VisibleAlert> visibleAlerts();
// Writes the "alert shown" trace line of an alert view.
void traceAlertViewShown(const rt::Ref<AlertView>& alert);
// The one shown last; nullopt when none is visible.
std::optional<VisibleAlert> topAlert();
// Taps a button of the top alert by index or by title (the first with that
// title); answers whether a button was tapped. Traced.
bool tapTopAlertButton(int64_t index);
bool tapTopAlertButton(std::string_view title);
// Clears both lists of shown alerts (tests).
void clearShownAlerts();

}  // namespace ui
