// Alert views: a title, a message and buttons. Showing one records it in the
// process-wide list of shown alerts; a tap on a button (by a test or by the
// app's event channel) dismisses it and tells the delegate which button it
// was, through "alertView:clickedButtonAtIndex:" when the delegate answers it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/view.h"

namespace ui {

class AlertView final : public View {
  RT_CLASS_NAMED(AlertView, "UIAlertView", View)
 public:
  static constexpr const char* kClickedButtonOperation = "alertView:clickedButtonAtIndex:";

  AlertView() = default;
  // initWithTitle:message:delegate:cancelButtonTitle:otherButtonTitles:. The
  // cancel button, when given, has index 0; the others follow in order.
  static rt::Ref<AlertView> make(std::string title, std::string message, const rt::Id& delegate,
                                 std::optional<std::string> cancelButtonTitle,
                                 std::vector<std::string> otherButtonTitles = {});

  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const std::string& message() const { return message_; }
  void setMessage(std::string message) { message_ = std::move(message); }
  rt::Id delegate() const { return delegate_.lock(); }
  void setDelegate(const rt::Id& delegate) { delegate_ = delegate; }

  // Answers the new button's index.
  int64_t addButtonWithTitle(std::string title);
  int64_t numberOfButtons() const { return static_cast<int64_t>(buttons_.size()); }
  // "" for an index out of range.
  std::string buttonTitleAtIndex(int64_t index) const;
  int64_t cancelButtonIndex() const { return cancelButtonIndex_; }  // -1 when none

  void show();
  bool isVisible() const { return visible_; }
  // Taps a button of a visible alert: the alert is dismissed, then the
  // delegate hears the index. Answers false (and does nothing) when the
  // alert is not visible or has no such button.
  bool tapButton(int64_t index);

  // Every alert shown since the start or the last clear, in showing order.
  static std::vector<rt::Ref<AlertView>> shownAlerts();
  static void clearShownAlerts();

 private:
  std::string title_, message_;
  std::weak_ptr<rt::Object> delegate_;
  std::vector<std::string> buttons_;
  int64_t cancelButtonIndex_ = -1;
  bool visible_ = false;
};

}  // namespace ui
