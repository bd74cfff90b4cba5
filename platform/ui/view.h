// The headless view tree: views with a frame, bounds and ordered subviews,
// the main screen, alert views and scroll views. Everything here belongs to
// the main thread, as on the platform; only the list of shown alerts is
// locked, because tests read it from wherever they run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/runtime.h"

namespace ui {

class Layer;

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
};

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
