// The headless view tree: views with a frame, bounds and ordered subviews,
// their alpha, transform and gesture recognisers, the view animations, and
// the main screen. Everything here belongs to the main thread, as on the
// platform.
//
// View animations are not drawn: the animations closure runs at once, so
// the views hold their final values straight away, and the completion runs
// on a later turn of the main run loop. Every animation is recorded
// (duration, delay, options, repeat count) so that tests and the trace can
// see what would have moved; tests may hold the completions and run them
// when they choose (ViewAnimationsForTesting below).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/runtime.h"

namespace ui {

class Layer;
class GestureRecognizer;

// A colour with components in 0...1.
struct Color {
  double red = 0, green = 0, blue = 0, alpha = 1;
  bool operator==(const Color&) const = default;
  static Color white() { return {1, 1, 1, 1}; }
  static Color black() { return {0, 0, 0, 1}; }
  static Color clear() { return {0, 0, 0, 0}; }
};

class View : public rt::Object {
  RT_CLASS_NAMED(View, "UIView", rt::Object)
 public:
  View() = default;
  explicit View(rt::Rect frame);

  rt::Rect frame() const { return frame_; }
  // Keeps the bounds origin and gives the bounds the frame's size.
  virtual void setFrame(rt::Rect frame);
  rt::Rect bounds() const { return bounds_; }
  // Resizes the frame around its centre, as the platform does.
  void setBounds(rt::Rect bounds);

  rt::Ref<View> superview() const { return superview_.lock(); }
  // Back to front.
  const std::vector<rt::Ref<View>>& subviews() const { return subviews_; }
  // Moves the view to the front of this view's subviews, taking it from its
  // previous superview first. Adding the view itself or one of its ancestors
  // would make the tree a cycle and is ignored.
  void addSubview(const rt::Ref<View>& view);
  void removeFromSuperview();
  bool isDescendantOfView(const View* view) const;

  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }
  // No colour (nil) by default.
  const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color) { backgroundColor_ = color; }
  int64_t tag() const { return tag_; }
  void setTag(int64_t tag) { tag_ = tag; }
  // The name that tests and the app's event channel find the view by.
  const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
  void setAccessibilityIdentifier(std::string identifier) { accessibilityIdentifier_ = std::move(identifier); }

  // The view's backing layer, made on first use (layer.cpp): its bounds,
  // position and background colour are the view's own.
  rt::Ref<Layer> layer();

  // 0 (transparent) to 1. A view whose alpha is kMinTouchableAlpha or less
  // takes no touches, as on the platform.
  static constexpr double kMinTouchableAlpha = 0.01;
  double alpha() const { return alpha_; }
  void setAlpha(double alpha) { alpha_ = alpha; }
  // Applied around the view's centre when drawn. Nothing is laid out here,
  // so the frame stays the untransformed one.
  const rt::AffineTransform& transform() const { return transform_; }
  void setTransform(const rt::AffineTransform& transform) { transform_ = transform; }

  // Called by the interface-file loader once every object of the file is
  // made and connected (interface_file.h).
  virtual void awakeFromNib() {}

  // ---- The first responder: the one view that takes typed text (a text
  // field being edited). Only views that can become it ever are.
  static rt::Ref<View> firstResponder();
  bool isFirstResponder() const;
  virtual bool canBecomeFirstResponder() const { return false; }
  // Makes this view the first responder, the previous one resigning first;
  // false when the view cannot become it (or refuses). True at once when
  // it is already.
  bool becomeFirstResponder();
  // True also when the view was not the first responder.
  bool resignFirstResponder();
  // Ends editing in this view: the first responder resigns when it is this
  // view or one of its subviews. Answers whether nothing is being edited in
  // the view afterwards. The platform's `force` makes no difference here.
  bool endEditing(bool force);

  // Gesture recognisers, owned by the view (gesture.h).
  void addGestureRecognizer(const rt::Ref<GestureRecognizer>& recognizer);
  void removeGestureRecognizer(const rt::Ref<GestureRecognizer>& recognizer);
  const std::vector<rt::Ref<GestureRecognizer>>& gestureRecognizers() const { return recognizers_; }

  // ---- View animations (see the top of this file)
  using Animations = std::function<void()>;
  using AnimationCompletion = std::function<void(bool finished)>;
  // The platform's animation option bits.
  enum AnimationOptions : uint64_t {
    kAnimationOptionLayoutSubviews = 1 << 0,
    kAnimationOptionAllowUserInteraction = 1 << 1,
    kAnimationOptionBeginFromCurrentState = 1 << 2,
    kAnimationOptionRepeat = 1 << 3,
    kAnimationOptionAutoreverse = 1 << 4,
  };
  static void animateWithDuration(double duration, Animations animations, AnimationCompletion completion = {});
  static void animateWithDuration(double duration, double delay, uint64_t options, Animations animations,
                                  AnimationCompletion completion);
  // Inside an animations closure: how often the animation repeats.
  static void setAnimationRepeatCount(float count);

 protected:
  // The responder hooks of editable views: asked before becoming the first
  // responder, told after becoming it and after resigning (`replaced` when
  // another view took over, so no keyboard needs to go away).
  virtual bool shouldBecomeFirstResponder() { return true; }
  virtual void didBecomeFirstResponder() {}
  virtual void didResignFirstResponder(bool replaced) { (void)replaced; }

 private:
  rt::Rect frame_;
  rt::Rect bounds_;
  std::weak_ptr<View> superview_;
  std::vector<rt::Ref<View>> subviews_;
  bool hidden_ = false;
  std::optional<Color> backgroundColor_;
  int64_t tag_ = 0;
  std::string accessibilityIdentifier_;
  rt::Ref<Layer> layer_;
  double alpha_ = 1;
  rt::AffineTransform transform_;
  std::vector<rt::Ref<GestureRecognizer>> recognizers_;
};

// One view animation as it was asked for.
struct ViewAnimationRecord {
  double duration = 0;
  double delay = 0;
  uint64_t options = 0;
  float repeatCount = 0;  // 0: once
};

// The animation switches for tests. With held completions, an animation's
// completion waits until flush() instead of running on a later turn of the
// main run loop, so a test can look at the views between the steps of a
// chain of animations.
struct ViewAnimationsForTesting {
  static void holdCompletions(bool hold);
  // Runs the held completions in the order their animations began, and the
  // ones they add, until none is held; answers how many ran.
  static size_t flush();
  static size_t heldCompletions();
  // Every animation since the start or the last clear, in order.
  static std::vector<ViewAnimationRecord> records();
  static void clear();
};

// The affine transforms the views use.
inline constexpr rt::AffineTransform kAffineTransformIdentity{};
inline rt::AffineTransform AffineTransformMakeTranslation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
inline bool AffineTransformIsIdentity(const rt::AffineTransform& t) { return t == kAffineTransformIdentity; }

// The size of a screen in points and its scale to pixels.
struct ScreenMetrics {
  rt::Size size;
  double scale = 1;
  bool operator==(const ScreenMetrics&) const = default;
};

// The device's main screen.
class Screen final : public rt::Object {
  RT_CLASS_NAMED(Screen, "UIScreen", rt::Object)
 public:
  using Metrics = ScreenMetrics;
  static constexpr Metrics kDefaultMetrics{{375, 667}, 2};
  // The setting's key (in the environment: ZOLVAN_SCREEN).
  static constexpr const char* kSettingKey = "screen";

  Screen() : metrics_(kDefaultMetrics) {}
  explicit Screen(Metrics metrics) : metrics_(metrics) {}

  // Built once from the "screen" setting ("WxH@S", e.g. "375x667@2"); the
  // default when it is absent or malformed.
  static rt::Ref<Screen> main();
  // The screen a setting text describes; the default (with a log line) when
  // the text is malformed, the default silently when it is empty.
  static rt::Ref<Screen> fromSetting(std::string_view text);
  // Reads "WxH@S": three positive finite decimal numbers.
  static std::optional<Metrics> parseSetting(std::string_view text);

  rt::Rect bounds() const { return rt::Rect{{0, 0}, metrics_.size}; }
  double scale() const { return metrics_.scale; }

 private:
  Metrics metrics_;
};

}  // namespace ui
