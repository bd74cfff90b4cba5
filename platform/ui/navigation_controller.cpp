/*
 * Runs a stack of view controllers behind a lazily built navigation bar and a toolbar, with a bar
 * tint for every bar kept under a lock. Push and pop first update the stack, the bar's items and
 * lastTransition. Then, when this controller's view is loaded, they swap the shown view between
 * the begin and end appearance calls, and either way they emit a trace line. swapContent is the
 * one place that puts a child's view into the container and brings both bars back to the front;
 * loadView and both transitions go through it. adopt sets each stacked controller's parent link,
 * and pop clears it.
 */
#include "platform/ui/navigation_controller.h"

#include <mutex>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/trace.h"
#include "platform/foundation/value.h"

namespace ui {

namespace {
// The tint every bar falls back to; set on the main thread, read by tests.
struct Appearance {
  std::mutex mutex;
  // Empty means no tint has been set for all bars.
  std::optional<Color> tint;
};
Appearance& appearance() {
  static auto* a = new Appearance;  // lives for the process
  return *a;
}
}  // namespace

std::optional<Color> NavigationBar::appearanceTintColor() {
  auto& a = appearance();
  std::lock_guard lock(a.mutex);
  return a.tint;
}

void NavigationBar::setAppearanceTintColor(std::optional<Color> color) {
  auto& a = appearance();
  std::lock_guard lock(a.mutex);
  a.tint = color;
}

// ---------------------------------------------------------------------------

rt::Ref<NavigationController> NavigationController::withRootViewController(const rt::Ref<ViewController>& root) {
  auto nav = std::make_shared<NavigationController>();
  // A null root leaves an empty stack and builds no bar yet.
  if (root) {
    nav->stack_.push_back(root);
    nav->adopt(root);
    nav->syncItems();
  }
  return nav;
}

void NavigationController::adopt(const rt::Ref<ViewController>& controller) {
  controller->parent_ = std::static_pointer_cast<ViewController>(self());
}

void NavigationController::syncItems() {
  // Rebuilds the bar's items from the whole stack, bottom first, so they match after any push or
  // pop; creates the bar if needed.
  auto bar = navigationBar();
  bar->items_.clear();
  for (auto& vc : stack_) bar->items_.push_back(vc->navigationItem());
}

rt::Ref<NavigationBar> NavigationController::navigationBar() {
  if (!bar_) {
    // Full screen width, 20 points down and 44 high: on a 320-wide screen the frame is (0, 20,
    // 320, 44).
    double width = Screen::main()->bounds().size.width;
    bar_ = std::make_shared<NavigationBar>(rt::Rect{{0, 20}, {width, NavigationBar::kHeight}});
  }
  return bar_;
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
  navigationBar()->setHidden(hidden);
  lastBarAnimated_ = animated;
}

rt::Ref<Toolbar> NavigationController::toolbar() {
  if (!toolbar_) {
    rt::Size screen = Screen::main()->bounds().size;
    // Pinned to the screen's bottom: on a 568-high screen it starts at y 524.
    toolbar_ = std::make_shared<Toolbar>(rt::Rect{{0, screen.height - Toolbar::kHeight}, {screen.width, Toolbar::kHeight}});
    toolbar_->setHidden(true);
  }
  return toolbar_;
}

void NavigationController::setToolbarHidden(bool hidden, bool) { toolbar()->setHidden(hidden); }

void NavigationController::loadView() {
  // The container covers the screen; the bar goes in first, and swapContent then puts the top
  // controller's view under it.
  auto root = std::make_shared<View>(Screen::main()->bounds());
  setView(root);
  root->addSubview(navigationBar());
  if (auto top = topViewController()) swapContent(nullptr, top);
}

void NavigationController::swapContent(const rt::Ref<ViewController>& outgoing,
                                       const rt::Ref<ViewController>& incoming) {
  // Called while loading too, so the view is taken as set, not through view().
  auto container = isViewLoaded() ? ViewController::view() : nullptr;
  // Before the view exists there is nothing to swap into; loadView does it later.
  if (!container) return;
  // Only a loaded outgoing view is removed, so no load is forced here.
  if (outgoing && outgoing->isViewLoaded()) outgoing->view()->removeFromSuperview();
  if (incoming) {
    auto v = incoming->view();
    // The child's view fills the whole container, and the bars are then put back over it.
    v->setFrame(container->bounds());
    container->addSubview(v);
  }
  container->addSubview(navigationBar());  // the bars stay in front
  container->addSubview(toolbar());
}

void NavigationController::pushViewController(const rt::Ref<ViewController>& controller, bool animated) {
  if (!controller) return;
  std::string name = rt::classNameOf(controller);
  if (std::dynamic_pointer_cast<NavigationController>(controller)) {
    dispatch::systemLog("Pushing a navigation controller (" + name + ") is not supported");
    return;
  }
  if (controller.get() == this || controller->parentViewController() || controller->presentingViewController()) {
    dispatch::systemLog("Pushing " + name + ", which is already shown elsewhere, is not supported");
    return;
  }
  // Holds this controller alive through the appearance callbacks.
  rt::Id keep = self();
  auto outgoing = topViewController();
  // The stack, the bar items and lastTransition change before any appearance call, so callbacks
  // already see the new top.
  stack_.push_back(controller);
  adopt(controller);
  syncItems();
  lastTransition_ = Transition{Operation::Push, controller, animated};
  if (isViewLoaded()) {
    bool onScreen = isAppearing();
    // Loads the pushed view before its begin call.
    controller->view();
    if (onScreen) {
      if (outgoing) outgoing->beginAppearanceTransition(false, animated);
      controller->beginAppearanceTransition(true, animated);
    }
    swapContent(outgoing, controller);
    if (onScreen) {
      if (outgoing) outgoing->endAppearanceTransition();
      controller->endAppearanceTransition();
    }
  }
  ns::Trace::emit("screen", "push " + name);
}

rt::Ref<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
  // With only the root left, or an empty stack, nothing is popped.
  if (stack_.size() <= 1) return nullptr;
  rt::Id keep = self();
  auto popped = stack_.back();
  stack_.pop_back();
  auto incoming = topViewController();
  syncItems();
  lastTransition_ = Transition{Operation::Pop, popped, animated};
  if (isViewLoaded()) {
    bool onScreen = isAppearing();
    if (onScreen) {
      popped->beginAppearanceTransition(false, animated);
      // incoming is never null here: at least the root remains.
      incoming->beginAppearanceTransition(true, animated);
    }
    swapContent(popped, incoming);
    if (onScreen) {
      popped->endAppearanceTransition();
      incoming->endAppearanceTransition();
    }
  }
  // Cleared only after the end calls, so the popped controller keeps its parent during its
  // disappearance and can be pushed again afterwards.
  popped->parent_.reset();
  ns::Trace::emit("screen", "pop " + rt::classNameOf(popped));
  return popped;
}

}  // namespace ui

RT_DEFINE_CLASS(ui::NavigationBar, [](rt::ClassBuilder<ui::NavigationBar>& b) {
  b.method("topItem", &ui::NavigationBar::topItem);
})

RT_DEFINE_CLASS_PLAIN(ui::Toolbar)

RT_DEFINE_CLASS(ui::NavigationController, [](rt::ClassBuilder<ui::NavigationController>& b) {
  b.method("topViewController", &ui::NavigationController::topViewController);
  b.method("viewControllers", [](ui::NavigationController& nav) {
    // The stack is copied into a runtime array.
    std::vector<rt::Id> items(nav.viewControllers().begin(), nav.viewControllers().end());
    return ns::Array::make(std::move(items));
  });
  b.method("pushViewController:animated:", &ui::NavigationController::pushViewController);
  b.method("popViewControllerAnimated:", &ui::NavigationController::popViewControllerAnimated);
  b.method("navigationBar", &ui::NavigationController::navigationBar);
  b.method("isNavigationBarHidden", &ui::NavigationController::isNavigationBarHidden);
  b.method("setNavigationBarHidden:",
           [](ui::NavigationController& nav, bool hidden) { nav.setNavigationBarHidden(hidden, false); });
  b.method("isToolbarHidden", &ui::NavigationController::isToolbarHidden);
  b.method("setToolbarHidden:animated:", &ui::NavigationController::setToolbarHidden);
  b.method("setNavigationBarHidden:animated:",
           [](ui::NavigationController& nav, bool hidden, bool animated) { nav.setNavigationBarHidden(hidden, animated); });
})
