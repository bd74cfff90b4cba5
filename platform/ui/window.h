// The window: the root of a view tree on screen, with its root view
// controller. Hidden until made visible. Main thread only.
#pragma once

#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace ui {

class Window : public View {
  RT_CLASS_NAMED(Window, "UIWindow", View)
 public:
  Window() { setHidden(true); }
  explicit Window(rt::Rect frame) : View(frame) { setHidden(true); }

  const rt::Ref<ViewController>& rootViewController() const { return root_; }
  // On a visible window the old root's view leaves and the new root's view
  // fills the window, with the appearance calls; on a hidden one that
  // happens when the window is made visible.
  void setRootViewController(rt::Ref<ViewController> controller);
  // Shows the window (the root controller's view loaded and appearing) and
  // makes it the application's key window.
  void makeKeyAndVisible();
  bool isKeyWindow() const;

 private:
  void installRoot(bool animated);
  rt::Ref<ViewController> root_;
  bool rootInstalled_ = false;
};

}  // namespace ui
