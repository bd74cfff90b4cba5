/*
 * Keeps a process-wide, locked list of presented alert controllers, each paired with the number of
 * alert views shown before it, and writes trace lines for shown and tapped alerts. visibleAlerts
 * merges that list with AlertView's own list into one showing order and keeps only the latest
 * showing of each alert that is still visible. topAlert and both tapTopAlertButton overloads act
 * on the newest entry of that merged list. A controller enters the list only through didPresent,
 * and clearShownAlerts empties both lists.
 */
#include "platform/ui/alert_controller.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/trace.h"
#include "platform/ui/alert_view.h"

namespace ui {

namespace {

// Presented alert controllers, written on the main thread and read by tests:
// locked. Each entry notes how many alert views had been shown before it, so
// that the two kinds can be put in one showing order without a clock.
struct Shown {
  // This is a strong reference, so a listed controller stays alive until the list is cleared.
  rt::Ref<AlertController> controller;
  // The count of AlertView::shownAlerts() at presentation; visibleAlerts uses it to place this
  // controller among the views.
  size_t alertViewsBefore;
};
struct ShownList {
  std::mutex mutex;
  std::vector<Shown> entries;
};
ShownList& shownList() {
  // The list is never deleted, so it is never destroyed at exit.
  static auto* list = new ShownList;  // lives for the process
  return *list;
}

// {"OK", "Cancel"} becomes "OK, Cancel".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out;
}

void traceShown(const VisibleAlert& a) {
  ns::Trace::emit("alert", "shown \"" + a.title + "\": " + a.message + " [" + joined(a.buttons) + "]");
}

void traceTapped(const std::string& button, const std::string& title) {
  ns::Trace::emit("alert", "tapped \"" + button + "\" on \"" + title + "\"");
}

VisibleAlert describeController(const rt::Ref<AlertController>& c) {
  // Buttons are listed in action order, which is the index order tapActionAtIndex uses.
  VisibleAlert a{c, c->title(), c->message(), {}};
  for (auto& action : c->actions()) a.buttons.push_back(action->title());
  return a;
}

VisibleAlert describeView(const rt::Ref<AlertView>& v) {
  VisibleAlert a{v, v->title(), v->message(), {}};
  for (int64_t i = 0; i < v->numberOfButtons(); ++i) a.buttons.push_back(v->buttonTitleAtIndex(i));
  return a;
}

}  // namespace

rt::Ref<AlertAction> AlertAction::actionWithTitle(std::string title, AlertActionStyle style, Handler handler) {
  auto a = std::make_shared<AlertAction>();
  a->title_ = std::move(title);
  a->style_ = style;
  a->handler_ = std::move(handler);
  return a;
}

rt::Ref<AlertController> AlertController::alertControllerWithTitle(std::string title, std::string message,
                                                                   AlertControllerStyle style) {
  auto c = std::make_shared<AlertController>();
  c->title_ = std::move(title);
  c->message_ = std::move(message);
  c->style_ = style;
  return c;
}

// A null action is ignored. A second cancel action is logged and dropped, and the first one stays.
// Other duplicate styles or titles are all added.
void AlertController::addAction(const rt::Ref<AlertAction>& action) {
  if (!action) return;
  if (action->style() == AlertActionStyle::Cancel) {
    for (auto& a : actions_) {
      if (a->style() == AlertActionStyle::Cancel) {
        dispatch::systemLog("an alert controller can have only one cancel action; \"" + action->title() +
                            "\" is not added");
        return;
      }
    }
  }
  actions_.push_back(action);
}

void AlertController::didPresent() {
  auto me = std::static_pointer_cast<AlertController>(self());
  // The view count is read before the entry is added, which places this controller after every
  // view already shown.
  size_t before = AlertView::shownAlerts().size();
  {
    auto& list = shownList();
    std::lock_guard lock(list.mutex);
    list.entries.push_back(Shown{me, before});
  }
  traceShown(describeController(me));
}

bool AlertController::tapActionAtIndex(int64_t index) {
  // A hidden alert, an out-of-range index or a disabled action answers false without tracing or
  // dismissing.
  if (!isVisible() || index < 0 || index >= static_cast<int64_t>(actions_.size())) return false;
  auto action = actions_[static_cast<size_t>(index)];
  if (!action->isEnabled()) return false;
  // Holds a strong reference through the dismissal and the handler call.
  rt::Id keep = self();  // the handler may drop the last reference to us
  traceTapped(action->title(), title_);
  // The order is trace, dismissal, then the handler, which receives the tapped action.
  dismissViewControllerAnimated(true, nullptr);
  if (action->handler_) action->handler_(action);
  return true;
}

// The first action with the title wins, so later actions with the same title are never reached
// here.
bool AlertController::tapActionWithTitle(std::string_view title) {
  for (size_t i = 0; i < actions_.size(); ++i)
    if (actions_[i]->title() == title) return tapActionAtIndex(static_cast<int64_t>(i));
  return false;
}

std::vector<rt::Ref<AlertController>> AlertController::shownAlertControllers() {
  auto& list = shownList();
  std::lock_guard lock(list.mutex);
  std::vector<rt::Ref<AlertController>> out;
  for (auto& e : list.entries) out.push_back(e.controller);
  return out;
}

void AlertController::clearShownAlertControllers() {
  auto& list = shownList();
  // Entries are swapped out under the lock, so their last references drop after it is released.
  // Code run during that destruction can then lock the list again without deadlock.
  std::vector<Shown> old;
  {
    std::lock_guard lock(list.mutex);
    old.swap(list.entries);
  }  // released outside the lock
}

// ---------------------------------------------------------------------------

void traceAlertViewShown(const rt::Ref<AlertView>& alert) {
  // A null view is ignored.
  if (alert) traceShown(describeView(alert));
}

std::vector<VisibleAlert> visibleAlerts() {
  auto views = AlertView::shownAlerts();
  std::vector<Shown> controllers;
  {
    auto& list = shownList();
    std::lock_guard lock(list.mutex);
    // The controller list is copied under the lock; the merge and the describe calls then run
    // unlocked.
    controllers = list.entries;
  }
  // Merge the two showing orders.
  std::vector<rt::Id> order;
  size_t j = 0;
  for (size_t i = 0; i < views.size(); ++i) {
    while (j < controllers.size() && controllers[j].alertViewsBefore <= i) order.push_back(controllers[j++].controller);
    order.push_back(views[i]);
  }
  while (j < controllers.size()) order.push_back(controllers[j++].controller);

  // An alert shown again is listed at its latest showing only.
  std::vector<VisibleAlert> out;
  std::set<const rt::Object*> seen;
  // Walking from the newest entry keeps each alert's latest showing and skips hidden ones. Order
  // A, B, A yields A, B, which is reversed back to B, A.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    if (!seen.insert(it->get()).second) continue;
    if (auto c = rt::cast<AlertController>(*it)) {
      if (c->isVisible()) out.push_back(describeController(c));
    } else if (auto v = rt::cast<AlertView>(*it)) {
      if (v->isVisible()) out.push_back(describeView(v));
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::optional<VisibleAlert> topAlert() {
  auto all = visibleAlerts();
  if (all.empty()) return std::nullopt;
  // The last entry is the most recently shown visible alert.
  return all.back();
}

bool tapTopAlertButton(int64_t index) {
  auto top = topAlert();
  if (!top) return false;
  // For controllers, the index maps directly to the action index.
  if (auto c = rt::cast<AlertController>(top->alert)) return c->tapActionAtIndex(index);
  auto v = rt::cast<AlertView>(top->alert);
  // Views are range-checked against the snapshot's titles and traced before the tap, because the
  // view path has no trace of its own here.
  if (!v || index < 0 || index >= static_cast<int64_t>(top->buttons.size())) return false;
  traceTapped(top->buttons[static_cast<size_t>(index)], top->title);
  return v->tapButton(index);
}

bool tapTopAlertButton(std::string_view title) {
  auto top = topAlert();
  if (!top) return false;
  // The first button with the title is tapped.
  auto it = std::find(top->buttons.begin(), top->buttons.end(), title);
  if (it == top->buttons.end()) return false;
  return tapTopAlertButton(static_cast<int64_t>(it - top->buttons.begin()));
}

void clearShownAlerts() {
  AlertView::clearShownAlerts();
  AlertController::clearShownAlertControllers();
}

}  // namespace ui

// Exposes the enabled state for sending by operation name.
RT_DEFINE_CLASS(ui::AlertAction, [](rt::ClassBuilder<ui::AlertAction>& b) {
  b.method("isEnabled", &ui::AlertAction::isEnabled);
  b.method("setEnabled:", &ui::AlertAction::setEnabled);
})

RT_DEFINE_CLASS(ui::AlertController, [](rt::ClassBuilder<ui::AlertController>& b) {
  // Of the controller's operations, only addAction: is registered for sending by name.
  b.method("addAction:", &ui::AlertController::addAction);
})
