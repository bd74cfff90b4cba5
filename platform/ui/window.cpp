/*
 * Puts a window's root view controller on screen: on a visible window the old root's view leaves
 * and the new one's fills the window, each inside an appearance pair, and on a hidden one
 * installRoot waits for makeKeyAndVisible. rootInstalled_ makes each root's install happen once.
 */
#include "platform/ui/window.h"

#include "platform/ui/application.h"

namespace ui {

void Window::setRootViewController(rt::Ref<ViewController> controller) {
  if (controller == root_) return;
  // Holds a reference to the window while the appearance calls run.
  rt::Id keep = self();
  bool visible = !isHidden();
  auto old = root_;
  // Only an installed root has a view in the window and appearance calls to undo.
  if (old && rootInstalled_) {
    if (visible) old->beginAppearanceTransition(false, false);
    if (old->isViewLoaded()) old->view()->removeFromSuperview();
    if (visible) old->endAppearanceTransition();
  }
  root_ = std::move(controller);
  rootInstalled_ = false;
  if (visible) installRoot(false);
}

void Window::installRoot(bool animated) {
  if (!root_ || rootInstalled_) return;
  // Set before the appearance calls, so one that re-enters does not install the root twice.
  rootInstalled_ = true;
  auto root = root_;  // an appearance call may replace the root
  root->beginAppearanceTransition(true, animated);
  auto v = root->view();
  v->setFrame(bounds());
  addSubview(v);
  root->endAppearanceTransition();
}

void Window::makeKeyAndVisible() {
  setHidden(false);
  Application::shared()->setKeyWindow(std::static_pointer_cast<Window>(self()));
  installRoot(false);
}

bool Window::isKeyWindow() const { return Application::shared()->keyWindow().get() == this; }

}  // namespace ui

RT_DEFINE_CLASS(ui::Window, [](rt::ClassBuilder<ui::Window>& b) {
  b.method("rootViewController", [](ui::Window& w) { return w.rootViewController(); });
  b.method("setRootViewController:",
           [](ui::Window& w, rt::Ref<ui::ViewController> vc) { w.setRootViewController(std::move(vc)); });
  b.method("makeKeyAndVisible", &ui::Window::makeKeyAndVisible);
  b.method("isKeyWindow", &ui::Window::isKeyWindow);
})
