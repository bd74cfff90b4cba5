/*
 * Implements view controllers' lazy view loading, the appearance state machine passed on to an
 * appearance child, the search up through parents for a navigation controller, and modal
 * presentation into the window that holds the presenter's view. A presenter holds the controller
 * it presents strongly, and the presented one points back weakly; presenting and dismissing set
 * and clear both links together. Presentation runs the begin-appearance step, view insertion, the
 * end-appearance step and didPresent within the call. The completion is left to the main queue.
 */
#include "platform/ui/view_controller.h"

#include "platform/dispatch/dispatch.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/window.h"

namespace ui {

namespace {
// Presentation completions run after the transition, never inside the call.
void runLater(ViewController::Completion completion) {
  // A null completion is ignored rather than queued.
  if (completion) dispatch::Queue::main()->async(std::move(completion));
}
}  // namespace

rt::Ref<View> ViewController::view() {
  if (view_) return view_;
  // A view() call made while loadView runs answers nil instead of recursing into another load.
  if (loading_) return nullptr;
  rt::Id keep = self();  // a subclass's loading code may drop the last reference
  struct Loading {
    bool& flag;
    explicit Loading(bool& f) : flag(f) { flag = true; }
    // The destructor clears the flag on every exit from the block, including by exception.
    ~Loading() { flag = false; }
  };
  {
    Loading guard(loading_);
    loadView();
  }
  // A loadView that set no view would leave the controller without one for
  // good; it gets the plain view instead.
  if (!view_) view_ = std::make_shared<View>(Screen::main()->bounds());
  // Runs after the flag is cleared, so calling view() in viewDidLoad returns the new view.
  viewDidLoad();
  return view_;
}

void ViewController::loadView() { view_ = std::make_shared<View>(Screen::main()->bounds()); }

void ViewController::beginAppearanceTransition(bool isAppearing, bool animated) {
  rt::Id keep = self();
  if (isAppearing) {
    // A second begin in the same direction is ignored, so viewWillAppear is not sent twice.
    if (state_ == State::Appearing || state_ == State::Appeared) return;
    // Ensures the view is loaded before viewWillAppear.
    view();
    state_ = State::Appearing;
    // Remembered for the did-callback that endAppearanceTransition sends.
    transitionAnimated_ = animated;
    viewWillAppear(animated);
  } else {
    if (state_ == State::Disappearing || state_ == State::Disappeared) return;
    state_ = State::Disappearing;
    transitionAnimated_ = animated;
    viewWillDisappear(animated);
  }
  // The child is told after its parent, so the parent's will-callback comes first.
  if (auto child = appearanceChild()) child->beginAppearanceTransition(isAppearing, animated);
}

void ViewController::endAppearanceTransition() {
  rt::Id keep = self();
  if (state_ == State::Appearing) {
    state_ = State::Appeared;
    viewDidAppear(transitionAnimated_);
  } else if (state_ == State::Disappearing) {
    state_ = State::Disappeared;
    viewDidDisappear(transitionAnimated_);
  } else {
    // An end with no begin before it changes nothing, and the child is not told either.
    return;
  }
  if (auto child = appearanceChild()) child->endAppearanceTransition();
}

rt::Ref<NavigationItem> ViewController::navigationItem() {
  if (!navigationItem_) navigationItem_ = std::make_shared<NavigationItem>();
  return navigationItem_;
}

rt::Ref<NavigationController> ViewController::navigationController() const {
  // Starts at the parent and goes up, answering the nearest NavigationController.
  for (auto p = parent_.lock(); p; p = p->parent_.lock()) {
    if (auto nav = std::dynamic_pointer_cast<NavigationController>(p)) return nav;
  }
  return nullptr;
}

void ViewController::presentViewController(const rt::Ref<ViewController>& controller, bool animated,
                                           Completion completion) {
  if (!controller) return;
  rt::Id keep = self();
  std::string what = rt::classNameOf(controller) + " on " + rt::classNameOf(keep);
  // Only one presentation at a time from each presenter.
  if (presented_) {
    dispatch::systemLog("Attempt to present " + what + " which is already presenting");
    return;
  }
  // Refuses to present this controller itself or one that already has a presenter.
  if (controller.get() == this || controller->presenting_.lock()) {
    dispatch::systemLog("Attempt to present " + what + ": it is already presented");
    return;
  }
  // A presenter whose view is not loaded or not inside a window is refused here.
  auto window = windowOf(view_);
  if (!window) {
    dispatch::systemLog("Attempt to present " + what + " whose view is not in the window hierarchy");
    return;
  }
  presented_ = controller;
  controller->presenting_ = std::static_pointer_cast<ViewController>(keep);
  lastPresentationAnimated_ = animated;
  controller->beginAppearanceTransition(true, animated);
  auto v = controller->view();
  // The presented view covers the whole window.
  v->setFrame(window->bounds());
  window->addSubview(v);
  controller->endAppearanceTransition();
  controller->didPresent();
  runLater(std::move(completion));
}

void ViewController::dismissViewControllerAnimated(bool animated, Completion completion) {
  rt::Id keep = self();
  rt::Ref<ViewController> presenter, target;
  // Either side may call this: the presenter dismisses what it presents, and a presented
  // controller dismisses itself.
  if (presented_) {
    presenter = std::static_pointer_cast<ViewController>(keep);
    target = presented_;
  } else if (auto p = presenting_.lock()) {
    presenter = p;
    target = std::static_pointer_cast<ViewController>(keep);
  }
  if (target) {
    // Whatever the dismissed controller presents goes with it, topmost first.
    if (target->presented_) target->dismissViewControllerAnimated(false, nullptr);
    presenter->lastPresentationAnimated_ = animated;
    target->beginAppearanceTransition(false, animated);
    if (target->view_) target->view_->removeFromSuperview();
    presenter->presented_.reset();
    target->presenting_.reset();
    target->endAppearanceTransition();
    target->didDismiss();
  }
  // Runs even when nothing was presented.
  runLater(std::move(completion));
}

rt::Ref<Window> windowOf(const rt::Ref<View>& view) {
  // The view itself counts, so a window passed in is its own window.
  for (auto v = view; v; v = v->superview()) {
    if (auto w = std::dynamic_pointer_cast<Window>(v)) return w;
  }
  return nullptr;
}

}  // namespace ui

RT_DEFINE_CLASS(ui::ViewController, [](rt::ClassBuilder<ui::ViewController>& b) {
  b.method("view", &ui::ViewController::view);
  b.method("isViewLoaded", &ui::ViewController::isViewLoaded);
  b.method("loadView", &ui::ViewController::loadView);
  b.method("viewDidLoad", &ui::ViewController::viewDidLoad);
  b.method("viewWillAppear:", &ui::ViewController::viewWillAppear);
  b.method("viewDidAppear:", &ui::ViewController::viewDidAppear);
  b.method("viewWillDisappear:", &ui::ViewController::viewWillDisappear);
  b.method("viewDidDisappear:", &ui::ViewController::viewDidDisappear);
  b.method("didReceiveMemoryWarning", &ui::ViewController::didReceiveMemoryWarning);
  b.method("navigationItem", &ui::ViewController::navigationItem);
  b.method("navigationController", &ui::ViewController::navigationController);
  b.method("presentedViewController", &ui::ViewController::presentedViewController);
  b.method("presentingViewController", &ui::ViewController::presentingViewController);
  // The completion argument from the runtime is dropped; nil is passed on instead.
  b.method("dismissViewControllerAnimated:completion:",
           [](ui::ViewController& vc, bool animated, rt::Id) { vc.dismissViewControllerAnimated(animated, nullptr); });
  b.method("presentViewController:animated:completion:",
           [](ui::ViewController& vc, rt::Ref<ui::ViewController> other, bool animated, rt::Id) {
             vc.presentViewController(other, animated, nullptr);
           });
})
