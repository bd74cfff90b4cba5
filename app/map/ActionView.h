// The map address picker's contact panel: a card with the door-number,
// mobile and contact fields (each with its icon), the default-address
// switch and the confirm button. Laid out in the interface file
// "ActionView"; the confirm button reaches the picker through
// ActionViewDelegate. The panel starts invisible (alpha 0) until the picker
// opens it.
#pragma once

#include <memory>

#include "platform/runtime/runtime.h"
#include "platform/ui/controls.h"
#include "platform/ui/view.h"

class ActionViewDelegate {
 public:
  virtual ~ActionViewDelegate() = default;
  virtual void sureAction(const rt::Id& sender) = 0;
};

class ActionView final : public ui::View {
  RT_CLASS(ActionView, ui::View)
 public:
  static constexpr const char* kInterfaceFile = "ActionView";

  // Outlets, connected by the interface file; the view tree owns the views.
  std::weak_ptr<ui::View> panelView;
  std::weak_ptr<ui::View> pannelView;  // declared by the file's owner; unused
  std::weak_ptr<ui::Button> sureButton;
  std::weak_ptr<ui::TextField> addressTextField;
  std::weak_ptr<ui::TextField> mobileTextField;
  std::weak_ptr<ui::TextField> linkmanTextField;
  std::weak_ptr<ui::ImageView> addressImageView;
  std::weak_ptr<ui::ImageView> mobileImageView;
  std::weak_ptr<ui::ImageView> linkImageView;
  std::weak_ptr<ui::Switch> isDefault;
  // The picker; not owned.
  std::weak_ptr<ActionViewDelegate> delegate;

  // Invisible but not hidden, rounded corners, the card placed near the
  // bottom of the screen, grey shadows.
  void awakeFromNib() override;
  // sureAction:, the confirm button's action: passed to the delegate.
  void sureAction(const rt::Id& sender);
};
