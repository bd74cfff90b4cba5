// View controllers: the view loaded on first use (loadView, then
// viewDidLoad), the appearance calls with their animated flag, the
// navigation item, and modal presentation. Subclasses override the virtual
// operations; each is also registered in the runtime under its operation
// name. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/ui/controls.h"
#include "platform/ui/view.h"

namespace ui {

class NavigationController;
class Window;

class ViewController : public rt::Object {
  RT_CLASS_NAMED(ViewController, "UIViewController", rt::Object)
 public:
  using Completion = std::function<void()>;

  ViewController() = default;

  // The view, loaded on first access. Asked for from inside loadView (before
  // loadView has set one) it answers nil rather than loading again.
  rt::Ref<View> view();
  bool isViewLoaded() const { return static_cast<bool>(view_); }
  void setView(rt::Ref<View> view) { view_ = std::move(view); }

  // Makes the view: a plain view with the main screen's bounds.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) { (void)animated; }
  virtual void viewDidAppear(bool animated) { (void)animated; }
  virtual void viewWillDisappear(bool animated) { (void)animated; }
  virtual void viewDidDisappear(bool animated) { (void)animated; }
  virtual void didReceiveMemoryWarning() {}

  // The appearance calls are made in pairs: begin sends will-appear (loading
  // the view first) or will-disappear, end sends the matching did-call. A
  // begin that would not change whether the controller is on screen is
  // ignored, and so is an end without a begin. Containers pass both on to
  // the child they show.
  void beginAppearanceTransition(bool isAppearing, bool animated);
  void endAppearanceTransition();
  // True from the will-appear call until the will-disappear call.
  bool isAppearing() const { return state_ == State::Appearing || state_ == State::Appeared; }

  // Made on first use.
  rt::Ref<NavigationItem> navigationItem();
  // The navigation controller whose stack holds this controller (or one of
  // its parents); nil when none.
  rt::Ref<NavigationController> navigationController() const;
  rt::Ref<ViewController> parentViewController() const { return parent_.lock(); }

  // Presents `controller` over this one: its view is loaded and added on
  // top of this controller's window with the appearance calls; `completion`
  // runs on a later turn of the main run loop. Refused (with a log line, the
  // completion not called) when this controller already presents one, when
  // its view is in no window, or when `controller` is already presented.
  void presentViewController(const rt::Ref<ViewController>& controller, bool animated, Completion completion);
  // Dismisses the controller this one presents or, when it presents none,
  // this controller itself if it is presented; `completion` runs on a later
  // turn of the main run loop (also when there was nothing to dismiss).
  void dismissViewControllerAnimated(bool animated, Completion completion);
  rt::Ref<ViewController> presentedViewController() const { return presented_; }
  rt::Ref<ViewController> presentingViewController() const { return presenting_.lock(); }
  // The animated flag of the last presentation or dismissal this controller
  // made.
  bool lastPresentationAnimated() const { return lastPresentationAnimated_; }

 protected:
  // The child whose appearance follows this controller's (containers).
  virtual rt::Ref<ViewController> appearanceChild() const { return nullptr; }
  void setParentViewController(const rt::Ref<ViewController>& parent) { parent_ = parent; }
  // Called when presentation has put the view on screen (alerts record
  // themselves here).
  virtual void didPresent() {}
  virtual void didDismiss() {}

 private:
  friend class NavigationController;  // adopts and releases its children
  enum class State { Disappeared, Appearing, Appeared, Disappearing };
  rt::Ref<View> view_;
  bool loading_ = false;
  State state_ = State::Disappeared;
  bool transitionAnimated_ = false;
  rt::Ref<NavigationItem> navigationItem_;
  std::weak_ptr<ViewController> parent_;
  rt::Ref<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  bool lastPresentationAnimated_ = false;
};

// The window that holds `view`, if any.
rt::Ref<Window> windowOf(const rt::Ref<View>& view);

}  // namespace ui
