/*
 * Keeps the process-wide record of shown alert views and their button lists. show() appends an
 * alert to that record under its mutex and traces it. tapButton() hides the alert and hands the
 * tapped index to the delegate. The record is read only as copies through shownAlerts() and
 * emptied by clearShownAlerts(); a tap does not remove an alert from it.
 */
#include "platform/ui/alert_view.h"

#include "platform/ui/alert_controller.h"

#include <mutex>

namespace ui {

namespace {
// Shown alerts, written on the main thread and read by tests: locked.
struct ShownList {
  std::mutex mutex;
  std::vector<rt::Ref<AlertView>> alerts;
};
ShownList& shownList() {
  // Allocated once and never destroyed, so the list and its mutex stay usable even during process
  // exit.
  static auto* list = new ShownList;  // lives for the process
  return *list;
}
}  // namespace

rt::Ref<AlertView> AlertView::make(std::string title, std::string message, const rt::Id& delegate,
                                   std::optional<std::string> cancelButtonTitle,
                                   std::vector<std::string> otherButtonTitles) {
  auto alert = std::make_shared<AlertView>();
  alert->title_ = std::move(title);
  alert->message_ = std::move(message);
  alert->delegate_ = delegate;
  // The cancel title goes in first, so it gets index 0: with cancel "Cancel" and others {"OK",
  // "Retry"}, the buttons are Cancel 0, OK 1, Retry 2; without a cancel title OK is 0 and
  // cancelButtonIndex stays -1.
  if (cancelButtonTitle) alert->cancelButtonIndex_ = alert->addButtonWithTitle(std::move(*cancelButtonTitle));
  for (auto& t : otherButtonTitles) alert->addButtonWithTitle(std::move(t));
  return alert;
}

int64_t AlertView::addButtonWithTitle(std::string title) {
  buttons_.push_back(std::move(title));
  return static_cast<int64_t>(buttons_.size()) - 1;
}

std::string AlertView::buttonTitleAtIndex(int64_t index) const {
  if (index < 0 || index >= numberOfButtons()) return "";
  return buttons_[static_cast<size_t>(index)];
}

void AlertView::show() {
  // Showing an alert that is already visible adds no second entry; an alert shown again after a
  // tap is appended again.
  if (visible_) return;
  visible_ = true;
  auto& list = shownList();
  std::lock_guard lock(list.mutex);
  auto me = std::static_pointer_cast<AlertView>(self());
  list.alerts.push_back(me);
  traceAlertViewShown(me);
}

bool AlertView::tapButton(int64_t index) {
  if (!visible_ || index < 0 || index >= numberOfButtons()) return false;
  rt::Id keep = self();  // the delegate may drop its last reference to us
  // Cleared before the delegate runs, so the delegate sees the alert dismissed and a second tap
  // made inside it answers false.
  visible_ = false;
  rt::Id target = delegate_.lock();
  if (target && rt::respondsTo(target, kClickedButtonOperation))
    rt::send(target, kClickedButtonOperation, {rt::Value(keep), rt::Value(index)});
  return true;
}

std::vector<rt::Ref<AlertView>> AlertView::shownAlerts() {
  auto& list = shownList();
  std::lock_guard lock(list.mutex);
  return list.alerts;
}

void AlertView::clearShownAlerts() {
  auto& list = shownList();
  std::vector<rt::Ref<AlertView>> old;
  {
    std::lock_guard lock(list.mutex);
    // Swapped into a local so the references are released only after the lock is dropped.
    old.swap(list.alerts);
  }
}

}  // namespace ui

RT_DEFINE_CLASS(ui::AlertView, [](rt::ClassBuilder<ui::AlertView>& b) {
  b.method("show", &ui::AlertView::show);
  b.method("numberOfButtons", &ui::AlertView::numberOfButtons);
  b.method("cancelButtonIndex", &ui::AlertView::cancelButtonIndex);
  b.method("isVisible", &ui::AlertView::isVisible);
})
