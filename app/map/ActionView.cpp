/*
 * Finishes the picker's contact panel once its interface file has loaded: corner radii, the card's
 * frame near the screen's bottom and soft shadows. It forwards the confirm button's tap to the
 * delegate. RT_DEFINE_CLASS registers every outlet and the sureAction: selector by name so the
 * interface file can connect them.
 */
#include "app/map/ActionView.h"

#include "app/map/PickerStyle.h"
#include "platform/ui/layer.h"

void ActionView::awakeFromNib() {
  ui::View::awakeFromNib();
  setHidden(false);
  // The panel is shown but transparent. The picker's showAnimation tests alpha == 0 to decide
  // whether to open it.
  setAlpha(0);
  layer()->setCornerRadius(2);
  auto button = sureButton.lock();
  auto card = panelView.lock();
  if (button) button->layer()->setCornerRadius(2);
  if (card) {
    card->layer()->setCornerRadius(2);
    rt::Size screen = ui::Screen::main()->bounds().size;
    // Example: on a 375×667 screen the card sits at (20, 347), 335 wide and 300 tall, so it ends
    // 20 points above the bottom.
    card->setFrame(rt::Rect{{20, screen.height - 320}, {screen.width - 40, 300}});
    picker_style::softShadow(*card->layer());
  }
  if (button) picker_style::softShadow(*button->layer());
}

void ActionView::sureAction(const rt::Id& sender) {
  // Holds this view for the length of the delegate call.
  rt::Id keep = self();
  if (auto d = delegate.lock()) d->sureAction(sender);
}

RT_DEFINE_CLASS(ActionView, [](rt::ClassBuilder<ActionView>& b) {
  b.property("panelView", &ActionView::panelView);
  b.property("pannelView", &ActionView::pannelView);
  b.property("sureButton", &ActionView::sureButton);
  b.property("addressTextField", &ActionView::addressTextField);
  b.property("mobileTextField", &ActionView::mobileTextField);
  b.property("linkmanTextField", &ActionView::linkmanTextField);
  b.property("addressImageView", &ActionView::addressImageView);
  b.property("mobileImageView", &ActionView::mobileImageView);
  b.property("linkImageView", &ActionView::linkImageView);
  b.property("isDefault", &ActionView::isDefault);
  b.method("sureAction:", &ActionView::sureAction);
})
