// The navigation controller: a stack of view controllers under a navigation
// bar, with a toolbar at the bottom (hidden by default). Pushes and pops swap the shown controller's view with the appearance
// calls (when the navigation controller itself is on screen) and go to the
// trace as "screen push <class>" / "screen pop <class>". Main thread only.
#pragma once

#include <optional>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/view.h"
#include "platform/ui/view_controller.h"

namespace ui {

class NavigationBar final : public View {
  RT_CLASS_NAMED(NavigationBar, "UINavigationBar", View)
 public:
  static constexpr double kHeight = 44;

  NavigationBar() = default;
  explicit NavigationBar(rt::Rect frame) : View(frame) {}

  // The bar's own tint or, without one, the tint set for every bar.
  std::optional<Color> tintColor() const { return tint_ ? tint_ : appearanceTintColor(); }
  void setTintColor(std::optional<Color> color) { tint_ = color; }
  // The tint of every bar that has none of its own (the platform's
  // appearance proxy).
  static std::optional<Color> appearanceTintColor();
  static void setAppearanceTintColor(std::optional<Color> color);

  // The navigation items of the stack, bottom first.
  const std::vector<rt::Ref<NavigationItem>>& items() const { return items_; }
  rt::Ref<NavigationItem> topItem() const { return items_.empty() ? nullptr : items_.back(); }

 private:
  friend class NavigationController;
  std::optional<Color> tint_;
  std::vector<rt::Ref<NavigationItem>> items_;
};

class Toolbar final : public View {
  RT_CLASS_NAMED(Toolbar, "UIToolbar", View)
 public:
  static constexpr double kHeight = 44;
  Toolbar() = default;
  explicit Toolbar(rt::Rect frame) : View(frame) {}
};

class NavigationController : public ViewController {
  RT_CLASS_NAMED(NavigationController, "UINavigationController", ViewController)
 public:
  enum class Operation { None, Push, Pop };
  struct Transition {
    Operation operation = Operation::None;
    // The one pushed or popped; not owned, so a popped controller goes.
    std::weak_ptr<ViewController> controller;
    bool animated = false;
  };

  NavigationController() = default;
  static rt::Ref<NavigationController> withRootViewController(const rt::Ref<ViewController>& root);

  const std::vector<rt::Ref<ViewController>>& viewControllers() const { return stack_; }
  rt::Ref<ViewController> topViewController() const { return stack_.empty() ? nullptr : stack_.back(); }

  // Refused with a log line: nil, a controller already on a stack or
  // presented, or a navigation controller.
  void pushViewController(const rt::Ref<ViewController>& controller, bool animated);
  // Nil (and nothing happens) when only the root is left.
  rt::Ref<ViewController> popViewControllerAnimated(bool animated);
  // The last push or pop.
  const Transition& lastTransition() const { return lastTransition_; }

  rt::Ref<NavigationBar> navigationBar();
  bool isNavigationBarHidden() { return navigationBar()->isHidden(); }
  void setNavigationBarHidden(bool hidden) { setNavigationBarHidden(hidden, false); }
  void setNavigationBarHidden(bool hidden, bool animated);
  // The animated flag of the last setNavigationBarHidden.
  bool lastBarChangeAnimated() const { return lastBarAnimated_; }

  rt::Ref<Toolbar> toolbar();
  bool isToolbarHidden() { return toolbar()->isHidden(); }
  void setToolbarHidden(bool hidden, bool animated);

  void loadView() override;

 protected:
  rt::Ref<ViewController> appearanceChild() const override { return topViewController(); }

 private:
  void adopt(const rt::Ref<ViewController>& controller);
  // Shows `incoming`'s view in place of `outgoing`'s.
  void swapContent(const rt::Ref<ViewController>& outgoing, const rt::Ref<ViewController>& incoming);
  void syncItems();

  std::vector<rt::Ref<ViewController>> stack_;
  rt::Ref<NavigationBar> bar_;
  rt::Ref<Toolbar> toolbar_;
  Transition lastTransition_;
  bool lastBarAnimated_ = false;
};

}  // namespace ui
