// Layers and animation records of the headless view tree. Nothing is drawn
// and nothing moves: a layer keeps its geometry, looks and sublayers, and the
// animations added to it are kept under their keys exactly as given, so that
// tests and the trace can see what would be on screen.
//
// Every view has a layer (View::layer()); for such a layer the bounds, the
// position (the view's centre) and the background colour are the view's own,
// read and written through the view. Main thread only, like the views.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/ui/view.h"

namespace ui {

// Seconds on the monotonic media clock (the platform's CACurrentMediaTime).
double currentMediaTime();
// Replaces the media clock for tests; an empty function restores the real one.
void setMediaClockForTesting(std::function<double()> clock);

// The timing shared by every animation.
class Animation : public rt::Object {
  RT_CLASS_NAMED(Animation, "CAAnimation", rt::Object)
 public:
  // The platform's "repeat forever": the largest single-precision value.
  static constexpr float kRepeatForever = 3.40282347e+38F;

  double duration() const { return duration_; }
  void setDuration(double seconds) { duration_ = seconds; }
  bool autoreverses() const { return autoreverses_; }
  void setAutoreverses(bool on) { autoreverses_ = on; }
  float repeatCount() const { return repeatCount_; }
  void setRepeatCount(float count) { repeatCount_ = count; }
  // In media time; 0 starts at once.
  double beginTime() const { return beginTime_; }
  void setBeginTime(double time) { beginTime_ = time; }

  rt::Id copy() const override;

 protected:
  void copyTimingTo(Animation& other) const;

 private:
  double duration_ = 0;
  bool autoreverses_ = false;
  float repeatCount_ = 0;
  double beginTime_ = 0;
};

// A change of one property ("transform.scale", "opacity", ...) from one value
// to another.
class BasicAnimation final : public Animation {
  RT_CLASS_NAMED(BasicAnimation, "CABasicAnimation", Animation)
 public:
  static rt::Ref<BasicAnimation> animationWithKeyPath(std::string keyPath);

  const std::string& keyPath() const { return keyPath_; }
  void setKeyPath(std::string keyPath) { keyPath_ = std::move(keyPath); }
  const rt::Id& fromValue() const { return fromValue_; }
  void setFromValue(rt::Id value) { fromValue_ = std::move(value); }
  const rt::Id& toValue() const { return toValue_; }
  void setToValue(rt::Id value) { toValue_ = std::move(value); }

  rt::Id copy() const override;

 private:
  std::string keyPath_;
  rt::Id fromValue_, toValue_;
};

class Layer : public rt::Object {
  RT_CLASS_NAMED(Layer, "CALayer", rt::Object)
 public:
  Layer() = default;

  rt::Rect bounds() const;
  void setBounds(rt::Rect bounds);
  // The centre of the layer in its superlayer's coordinates.
  rt::Point position() const;
  void setPosition(rt::Point position);
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double radius) { cornerRadius_ = radius; }
  std::optional<Color> backgroundColor() const;
  void setBackgroundColor(std::optional<Color> color);
  float opacity() const { return opacity_; }
  void setOpacity(float opacity) { opacity_ = opacity; }

  // The shadow: none until its opacity is above 0; the platform's defaults
  // otherwise (opaque black, radius 3, offset (0, -3)).
  float shadowOpacity() const { return shadowOpacity_; }
  void setShadowOpacity(float opacity) { shadowOpacity_ = opacity; }
  std::optional<Color> shadowColor() const { return shadowColor_; }
  void setShadowColor(std::optional<Color> color) { shadowColor_ = color; }
  double shadowRadius() const { return shadowRadius_; }
  void setShadowRadius(double radius) { shadowRadius_ = radius; }
  rt::Size shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(rt::Size offset) { shadowOffset_ = offset; }

  rt::Ref<Layer> superlayer() const { return superlayer_.lock(); }
  // Back to front.
  const std::vector<rt::Ref<Layer>>& sublayers() const { return sublayers_; }
  // Puts the layer in front of this layer's sublayers, taking it from its
  // previous superlayer first; a layer that would make the tree a cycle is
  // ignored.
  void addSublayer(const rt::Ref<Layer>& layer);
  void removeFromSuperlayer();

  // Keeps a copy of the animation (later changes to the caller's object do
  // not reach it) under the key, replacing one of the same key. Animations
  // added without a key are kept but not listed by animationKeys().
  void addAnimation(const rt::Ref<Animation>& animation, const std::string& key);
  rt::Ref<Animation> animationForKey(const std::string& key) const;
  void removeAnimationForKey(const std::string& key);
  void removeAllAnimations();
  // The keys in the order they were added.
  std::vector<std::string> animationKeys() const;
  size_t animationCount() const { return animations_.size(); }

  // The view whose layer this is, if any.
  rt::Ref<View> view() const { return view_.lock(); }

 private:
  friend class View;
  std::weak_ptr<View> view_;
  rt::Rect bounds_;
  rt::Point position_;
  std::optional<Color> backgroundColor_;
  double cornerRadius_ = 0;
  float opacity_ = 1;
  float shadowOpacity_ = 0;
  std::optional<Color> shadowColor_ = Color::black();
  double shadowRadius_ = 3;
  rt::Size shadowOffset_{0, -3};
  std::weak_ptr<Layer> superlayer_;
  std::vector<rt::Ref<Layer>> sublayers_;
  std::vector<std::pair<std::string, rt::Ref<Animation>>> animations_;
};

// Draws its sublayers `instanceCount` times (a loading indicator's dots).
class ReplicatorLayer final : public Layer {
  RT_CLASS_NAMED(ReplicatorLayer, "CAReplicatorLayer", Layer)
 public:
  int64_t instanceCount() const { return instanceCount_; }
  void setInstanceCount(int64_t count) { instanceCount_ = count; }
  double instanceDelay() const { return instanceDelay_; }
  void setInstanceDelay(double seconds) { instanceDelay_ = seconds; }

 private:
  int64_t instanceCount_ = 1;
  double instanceDelay_ = 0;
};

}  // namespace ui
