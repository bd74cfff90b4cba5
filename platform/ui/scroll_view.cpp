/*
 * Stores the content offset and tells a weakly held delegate about each real change, but only if
 * it answers the did-scroll selector.
 */
#include "platform/ui/scroll_view.h"

namespace ui {

void ScrollView::setContentOffset(rt::Point offset) {
  if (offset == contentOffset_) return;
  // Stored before the call, so the delegate reads the new offset; without a delegate the change is
  // kept silently.
  contentOffset_ = offset;
  rt::Id target = delegate_.lock();
  if (!target || !rt::respondsTo(target, kDidScrollOperation)) return;
  rt::Id keep = self();  // the delegate may release this view
  rt::send(target, kDidScrollOperation, {rt::Value(keep)});
}

}  // namespace ui

RT_DEFINE_CLASS(ui::ScrollView, [](rt::ClassBuilder<ui::ScrollView>& b) {
  b.method("contentOffset", &ui::ScrollView::contentOffset);
  b.method("setContentOffset:", &ui::ScrollView::setContentOffset);
  b.method("contentSize", &ui::ScrollView::contentSize);
  b.method("setContentSize:", &ui::ScrollView::setContentSize);
  b.method("bounces", &ui::ScrollView::bounces);
  b.method("setBounces:", &ui::ScrollView::setBounces);
  b.method("delegate", &ui::ScrollView::delegate);
  b.method("setDelegate:", &ui::ScrollView::setDelegate);
})
