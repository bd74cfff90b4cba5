/*
 * Recognisers keep a list of weak target and action pairs with no repeats, and `recognize`
 * performs each pair while the recogniser holds a strong reference to itself. `tapRecognizerFor`
 * walks from a view up through its superviews to find the first enabled recogniser that needs one
 * tap with one touch. The class registrations expose the accessors to the runtime under their
 * selector names.
 */
#include "platform/ui/gesture.h"

#include "platform/ui/controls.h"

namespace ui {

GestureRecognizer::GestureRecognizer(const rt::Id& target, std::string action) {
  addTarget(target, std::move(action));
}

void GestureRecognizer::addTarget(const rt::Id& target, std::string action) {
  // An empty action is ignored, so every stored entry has a non-empty action.
  if (action.empty()) return;
  // A released target locks to null, so its entry counts as a match only when a null target is
  // added.
  for (auto& e : entries_)
    if (e.target.lock() == target && e.action == action) return;
  entries_.push_back(Entry{target, std::move(action)});
}

void GestureRecognizer::removeTarget(const rt::Id& target, const std::string& action) {
  std::erase_if(entries_, [&](const Entry& e) {
    // A null target matches every entry's target and an empty action matches every action, so
    // removeTarget(nil, "") empties the list.
    return (!target || e.target.lock() == target) && (action.empty() || e.action == action);
  });
}

bool GestureRecognizer::recognize() {
  if (!enabled_ || view_.expired()) return false;
  // Holding this strong reference keeps the recogniser and its members alive until the loop ends.
  rt::Id keep = self();  // an action may detach or release this recogniser
  state_ = GestureRecognizerState::Ended;
  // The loop runs over a copy, so actions that change entries_ do not disturb it and take effect
  // only on the next recognize.
  std::vector<Entry> entries = entries_;  // an action may add or remove targets
  // A target that has been released is passed as null.
  for (auto& e : entries) performAction(e.target.lock(), e.action, keep);
  // The state returns to Possible once every action has run, so state() reads Ended only from
  // inside an action.
  state_ = GestureRecognizerState::Possible;
  return true;
}

rt::Ref<TapGestureRecognizer> tapRecognizerFor(const rt::Ref<View>& view) {
  for (auto v = view; v; v = v->superview()) {
    for (const auto& r : v->gestureRecognizers()) {
      auto tap = rt::cast<TapGestureRecognizer>(r);
      // Tap recognisers that need more taps or touches, or are disabled, are passed over, and the
      // search goes on upward.
      if (tap && tap->isEnabled() && tap->numberOfTapsRequired() == 1 && tap->numberOfTouchesRequired() == 1)
        return tap;
    }
  }
  return nullptr;
}

}  // namespace ui

RT_DEFINE_CLASS(ui::GestureRecognizer, [](rt::ClassBuilder<ui::GestureRecognizer>& b) {
  b.method("view", &ui::GestureRecognizer::view);
  b.method("isEnabled", &ui::GestureRecognizer::isEnabled);
  b.method("setEnabled:", &ui::GestureRecognizer::setEnabled);
  b.method("cancelsTouchesInView", &ui::GestureRecognizer::cancelsTouchesInView);
  b.method("setCancelsTouchesInView:", &ui::GestureRecognizer::setCancelsTouchesInView);
})

RT_DEFINE_CLASS(ui::TapGestureRecognizer, [](rt::ClassBuilder<ui::TapGestureRecognizer>& b) {
  b.method("numberOfTapsRequired", &ui::TapGestureRecognizer::numberOfTapsRequired);
  b.method("setNumberOfTapsRequired:", &ui::TapGestureRecognizer::setNumberOfTapsRequired);
})
