// Gesture recognisers: a view owns its recognisers, each of which performs
// its target-actions (targets not owned, as with controls) when a person's
// gesture on the view is recognised. Only the tap is recognised here: a
// person's tap on a view that is not a control goes to the nearest view,
// from the tapped one up, that has an enabled tap recogniser
// (controls.h, tapView). Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/ui/view.h"

namespace ui {

enum class GestureRecognizerState : int64_t { Possible = 0, Began = 1, Changed = 2, Ended = 3, Cancelled = 4, Failed = 5 };

class GestureRecognizer : public rt::Object {
  RT_CLASS_NAMED(GestureRecognizer, "UIGestureRecognizer", rt::Object)
 public:
  GestureRecognizer() = default;
  // initWithTarget:action:
  GestureRecognizer(const rt::Id& target, std::string action);

  // The same target and action twice are kept once.
  void addTarget(const rt::Id& target, std::string action);
  void removeTarget(const rt::Id& target, const std::string& action);

  // The view the recogniser is attached to; nil before.
  rt::Ref<View> view() const { return view_.lock(); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  // Whether the touches of a recognised gesture are kept from the view
  // (on by default).
  bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
  void setCancelsTouchesInView(bool on) { cancelsTouchesInView_ = on; }
  GestureRecognizerState state() const { return state_; }

  // A person's gesture was recognised: the state becomes Ended and every
  // target-action is performed with the recogniser as the sender. False,
  // and nothing performed, when the recogniser is disabled or detached.
  bool recognize();

 private:
  friend class View;
  struct Entry {
    std::weak_ptr<rt::Object> target;
    std::string action;
  };
  std::weak_ptr<View> view_;
  std::vector<Entry> entries_;
  bool enabled_ = true;
  bool cancelsTouchesInView_ = true;
  GestureRecognizerState state_ = GestureRecognizerState::Possible;
};

class TapGestureRecognizer final : public GestureRecognizer {
  RT_CLASS_NAMED(TapGestureRecognizer, "UITapGestureRecognizer", GestureRecognizer)
 public:
  TapGestureRecognizer() = default;
  TapGestureRecognizer(const rt::Id& target, std::string action) : GestureRecognizer(target, std::move(action)) {}
  static rt::Ref<TapGestureRecognizer> make(const rt::Id& target, std::string action) {
    return std::make_shared<TapGestureRecognizer>(target, std::move(action));
  }

  int64_t numberOfTapsRequired() const { return taps_; }
  void setNumberOfTapsRequired(int64_t taps) { taps_ = taps; }
  int64_t numberOfTouchesRequired() const { return touches_; }
  void setNumberOfTouchesRequired(int64_t touches) { touches_ = touches; }

 private:
  int64_t taps_ = 1;
  int64_t touches_ = 1;
};

// The single-finger single-tap recogniser that takes a person's tap on
// `view`: the first enabled one of the view, then of each superview in
// turn; nil when none does.
rt::Ref<TapGestureRecognizer> tapRecognizerFor(const rt::Ref<View>& view);

}  // namespace ui
