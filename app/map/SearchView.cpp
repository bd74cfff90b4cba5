#include "app/map/SearchView.h"

#include "app/map/PickerStyle.h"
#include "platform/ui/layer.h"

void SearchView::awakeFromNib() {
  // The base class's awakeFromNib is not called: it does nothing here.
  picker_style::softShadow(*layer(), 2);
  setBackgroundColor(ui::Color::white());
  layer()->setCornerRadius(2);
}

void SearchView::backAction(const rt::Id&) {
  rt::Id keep = self();  // the picker may pop, releasing this bar
  if (auto d = delegate.lock()) d->backAction();
}

void SearchView::closeAction(const rt::Id&) {
  rt::Id keep = self();
  if (auto d = delegate.lock()) d->closeAction();
}

RT_DEFINE_CLASS(SearchView, [](rt::ClassBuilder<SearchView>& b) {
  b.property("backButton", &SearchView::backButton);
  b.property("closeButton", &SearchView::closeButton);
  b.property("inputTestField", &SearchView::inputTestField);
  b.method("backAction:", &SearchView::backAction);
  b.method("closeAction:", &SearchView::closeAction);
})
