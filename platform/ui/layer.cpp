/*
 * Keeps the headless layer model: a process-wide media clock that tests can replace, animations
 * that copy their own settings, and layers holding geometry, looks, sublayers and keyed
 * animations. A layer tied to a live view reads and writes its bounds, position and background
 * colour through that view. It uses its own fields only when no view is alive. Sublayers are owned
 * from parent to child, and each child points back weakly, so addSublayer and removeFromSuperlayer
 * keep both sides in step. The registrations at the end expose the accessors to the runtime under
 * selector-style names.
 */
#include "platform/ui/layer.h"

#include <chrono>
#include <mutex>

#include "platform/foundation/value.h"

namespace ui {

namespace {
// The media clock is read from any thread (animations are built on the main
// thread, tests set the clock from theirs): locked.
struct MediaClock {
  std::mutex mutex;
  // When set, currentMediaTime answers this instead of the steady clock.
  std::function<double()> fake;
};
MediaClock& mediaClock() {
  static auto* clock = new MediaClock;  // lives for the process
  return *clock;
}
}  // namespace

// The fake's value when one is set; otherwise the steady clock's time since its epoch in seconds,
// so 1500 ms reads as 1.5.
double currentMediaTime() {
  auto& clock = mediaClock();
  {
    std::lock_guard lock(clock.mutex);
    // The lock covers only the check and the fake's call; reading the real clock needs none.
    if (clock.fake) return clock.fake();
  }
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
}

void setMediaClockForTesting(std::function<double()> clock) {
  auto& c = mediaClock();
  std::lock_guard lock(c.mutex);
  // Moved in under the same lock currentMediaTime takes, so a reader on another thread sees either
  // the old clock or the new one.
  c.fake = std::move(clock);
}

// ---------------------------------------------------------------------------

void Animation::copyTimingTo(Animation& other) const {
  // Only the four timing fields; BasicAnimation::copy adds its key path and values after calling
  // this.
  other.duration_ = duration_;
  other.autoreverses_ = autoreverses_;
  other.repeatCount_ = repeatCount_;
  other.beginTime_ = beginTime_;
}

rt::Id Animation::copy() const {
  auto c = std::make_shared<Animation>();
  copyTimingTo(*c);
  return c;
}

rt::Ref<BasicAnimation> BasicAnimation::animationWithKeyPath(std::string keyPath) {
  // Only the key path is set; the timing stays at its defaults of zero and both values are unset.
  auto a = std::make_shared<BasicAnimation>();
  a->keyPath_ = std::move(keyPath);
  return a;
}

rt::Id BasicAnimation::copy() const {
  // Builds a BasicAnimation rather than calling Animation::copy, so the key path and values
  // survive; addAnimation casts the result and relies on copy() keeping the class.
  auto c = std::make_shared<BasicAnimation>();
  copyTimingTo(*c);
  c->keyPath_ = keyPath_;
  c->fromValue_ = fromValue_;
  c->toValue_ = toValue_;
  return c;
}

// ---------------------------------------------------------------------------

rt::Rect Layer::bounds() const {
  // The view's bounds win while it is alive; bounds_ is used only when there is no live view.
  if (auto v = view_.lock()) return v->bounds();
  return bounds_;
}

void Layer::setBounds(rt::Rect bounds) {
  if (auto v = view_.lock()) return v->setBounds(bounds);
  bounds_ = bounds;
}

rt::Point Layer::position() const {
  if (auto v = view_.lock()) {
    rt::Rect f = v->frame();
    // The centre of the view's frame: a frame at (10, 20) sized 100 by 40 gives (60, 40).
    return {f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
  }
  return position_;
}

void Layer::setPosition(rt::Point position) {
  if (auto v = view_.lock()) {
    rt::Rect f = v->frame();
    // Shifts the frame so its centre lands on the point and keeps its size: (60, 40) on a 100 by
    // 40 frame puts the origin back at (10, 20).
    f.origin = {position.x - f.size.width / 2, position.y - f.size.height / 2};
    return v->setFrame(f);
  }
  position_ = position;
}

std::optional<Color> Layer::backgroundColor() const {
  if (auto v = view_.lock()) return v->backgroundColor();
  return backgroundColor_;
}

void Layer::setBackgroundColor(std::optional<Color> color) {
  if (auto v = view_.lock()) return v->setBackgroundColor(color);
  backgroundColor_ = color;
}

void Layer::addSublayer(const rt::Ref<Layer>& layer) {
  if (!layer) return;
  // Walks up from this layer through its superlayers; meeting the new layer there would make it
  // its own ancestor, so the call is dropped.
  for (const Layer* l = this; l;) {
    if (l == layer.get()) return;  // the layer is this one or an ancestor
    auto parent = l->superlayer_.lock();
    l = parent.get();
  }
  rt::Ref<Layer> keep = layer;  // the old superlayer may hold the only reference
  // Detaching first keeps a layer in at most one sublayer list; re-adding a current sublayer moves
  // it to the end, the front.
  keep->removeFromSuperlayer();
  sublayers_.push_back(keep);
  // Weak, so ownership runs only from parent to child.
  keep->superlayer_ = std::static_pointer_cast<Layer>(self());
}

void Layer::removeFromSuperlayer() {
  auto parent = superlayer_.lock();
  // Cleared before the erase below, which may destroy this layer.
  superlayer_.reset();
  if (!parent) return;
  auto& list = parent->sublayers_;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->get() == this) {
      list.erase(it);  // may release this layer: nothing touches it afterwards
      return;
    }
  }
}

void Layer::addAnimation(const rt::Ref<Animation>& animation, const std::string& key) {
  if (!animation) return;
  // The stored copy is independent of the caller's object; the cast holds because copy() keeps the
  // dynamic class.
  auto copy = std::static_pointer_cast<Animation>(animation->copy());
  // A keyed entry replaces the earlier one of that key in place and keeps its position in
  // animationKeys; an empty key always appends, so unkeyed animations accumulate until
  // removeAllAnimations.
  if (!key.empty()) {
    for (auto& entry : animations_) {
      if (entry.first == key) {
        entry.second = copy;
        return;
      }
    }
  }
  animations_.emplace_back(key, copy);
}

rt::Ref<Animation> Layer::animationForKey(const std::string& key) const {
  // An empty key never matches, so unkeyed animations cannot be looked up or removed one by one.
  if (key.empty()) return nullptr;
  for (auto& entry : animations_)
    if (entry.first == key) return entry.second;
  return nullptr;
}

void Layer::removeAnimationForKey(const std::string& key) {
  if (key.empty()) return;
  // addAnimation keeps keys unique, so at most one entry goes.
  std::erase_if(animations_, [&](const auto& entry) { return entry.first == key; });
}

void Layer::removeAllAnimations() { animations_.clear(); }

std::vector<std::string> Layer::animationKeys() const {
  std::vector<std::string> keys;
  for (auto& entry : animations_)
    if (!entry.first.empty()) keys.push_back(entry.first);
  return keys;
}

// The view's half lives here so that view.h needs only a declaration.
rt::Ref<Layer> View::layer() {
  // Made on the first request and kept; the layer's weak link back to this view is what routes its
  // geometry and colour to the view.
  if (!layer_) {
    layer_ = std::make_shared<Layer>();
    // A view made outside a shared_ptr gets a free-standing layer.
    layer_->view_ = std::static_pointer_cast<View>(self());
  }
  return layer_;
}

}  // namespace ui

namespace {
// A null or non-text argument becomes an empty string rather than failing.
std::string textOrEmpty(const rt::Id& obj) { return ns::textOf(obj).value_or(""); }
}  // namespace

RT_DEFINE_CLASS(ui::Animation, [](rt::ClassBuilder<ui::Animation>& b) {
  b.method("duration", &ui::Animation::duration);
  b.method("setDuration:", &ui::Animation::setDuration);
  b.method("autoreverses", &ui::Animation::autoreverses);
  b.method("setAutoreverses:", &ui::Animation::setAutoreverses);
  b.method("repeatCount", &ui::Animation::repeatCount);
  b.method("setRepeatCount:", &ui::Animation::setRepeatCount);
  b.method("beginTime", &ui::Animation::beginTime);
  b.method("setBeginTime:", &ui::Animation::setBeginTime);
})

RT_DEFINE_CLASS(ui::BasicAnimation, [](rt::ClassBuilder<ui::BasicAnimation>& b) {
  b.classMethod("animationWithKeyPath:", [](rt::Id path) -> rt::Ref<ui::BasicAnimation> {
    // The path arrives as a runtime object and is read as text.
    return ui::BasicAnimation::animationWithKeyPath(textOrEmpty(path));
  });
  b.method("fromValue", [](ui::BasicAnimation& a) { return a.fromValue(); });
  b.method("setFromValue:", [](ui::BasicAnimation& a, rt::Id v) { a.setFromValue(std::move(v)); });
  b.method("toValue", [](ui::BasicAnimation& a) { return a.toValue(); });
  b.method("setToValue:", [](ui::BasicAnimation& a, rt::Id v) { a.setToValue(std::move(v)); });
})

RT_DEFINE_CLASS(ui::Layer, [](rt::ClassBuilder<ui::Layer>& b) {
  b.method("bounds", &ui::Layer::bounds);
  b.method("setBounds:", &ui::Layer::setBounds);
  b.method("position", &ui::Layer::position);
  b.method("setPosition:", &ui::Layer::setPosition);
  b.method("cornerRadius", &ui::Layer::cornerRadius);
  b.method("setCornerRadius:", &ui::Layer::setCornerRadius);
  b.method("opacity", &ui::Layer::opacity);
  b.method("setOpacity:", &ui::Layer::setOpacity);
  b.method("shadowOpacity", &ui::Layer::shadowOpacity);
  b.method("setShadowOpacity:", &ui::Layer::setShadowOpacity);
  b.method("shadowRadius", &ui::Layer::shadowRadius);
  b.method("setShadowRadius:", &ui::Layer::setShadowRadius);
  b.method("shadowOffset", &ui::Layer::shadowOffset);
  b.method("setShadowOffset:", &ui::Layer::setShadowOffset);
  b.method("superlayer", &ui::Layer::superlayer);
  b.method("addSublayer:", &ui::Layer::addSublayer);
  b.method("removeFromSuperlayer", &ui::Layer::removeFromSuperlayer);
  b.method("removeAllAnimations", &ui::Layer::removeAllAnimations);
})

RT_DEFINE_CLASS(ui::ReplicatorLayer, [](rt::ClassBuilder<ui::ReplicatorLayer>& b) {
  // Plain stored values, defaulting to 1 and 0.
  b.method("instanceCount", &ui::ReplicatorLayer::instanceCount);
  b.method("setInstanceCount:", &ui::ReplicatorLayer::setInstanceCount);
  b.method("instanceDelay", &ui::ReplicatorLayer::instanceDelay);
  b.method("setInstanceDelay:", &ui::ReplicatorLayer::setInstanceDelay);
})
