#include "platform/ui/view.h"

#include <charconv>
#include <cmath>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/settings.h"

namespace ui {

View::View(rt::Rect frame) : frame_(frame), bounds_{{0, 0}, frame.size} {}

void View::setFrame(rt::Rect frame) {
  frame_ = frame;
  bounds_.size = frame.size;
}

void View::setBounds(rt::Rect bounds) {
  double cx = frame_.origin.x + frame_.size.width / 2;
  double cy = frame_.origin.y + frame_.size.height / 2;
  bounds_ = bounds;
  frame_.size = bounds.size;
  frame_.origin = {cx - bounds.size.width / 2, cy - bounds.size.height / 2};
}

bool View::isDescendantOfView(const View* view) const {
  if (!view) return false;
  for (const View* v = this; v; ) {
    if (v == view) return true;
    auto parent = v->superview_.lock();
    v = parent.get();
  }
  return false;
}

void View::addSubview(const rt::Ref<View>& view) {
  if (!view || isDescendantOfView(view.get())) return;
  rt::Ref<View> keep = view;  // the old superview may hold the only reference
  keep->removeFromSuperview();
  subviews_.push_back(keep);
  keep->superview_ = std::static_pointer_cast<View>(self());
}

void View::removeFromSuperview() {
  auto parent = superview_.lock();
  superview_.reset();
  if (!parent) return;
  auto& list = parent->subviews_;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->get() == this) {
      list.erase(it);  // may release this view: nothing touches it afterwards
      return;
    }
  }
}

// ---------------------------------------------------------------------------

std::optional<Screen::Metrics> Screen::parseSetting(std::string_view text) {
  auto number = [](std::string_view part) -> std::optional<double> {
    if (part.empty()) return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || end != part.data() + part.size() || !std::isfinite(v) || v <= 0) return std::nullopt;
    return v;
  };
  auto x = text.find('x');
  auto at = text.find('@');
  if (x == std::string_view::npos || at == std::string_view::npos || at < x) return std::nullopt;
  auto w = number(text.substr(0, x));
  auto h = number(text.substr(x + 1, at - x - 1));
  auto s = number(text.substr(at + 1));
  if (!w || !h || !s) return std::nullopt;
  return Metrics{{*w, *h}, *s};
}

rt::Ref<Screen> Screen::fromSetting(std::string_view text) {
  if (text.empty()) return std::make_shared<Screen>();
  if (auto metrics = parseSetting(text)) return std::make_shared<Screen>(*metrics);
  dispatch::systemLog("the screen setting is not of the form WxH@S; using the default screen");
  return std::make_shared<Screen>();
}

rt::Ref<Screen> Screen::main() {
  static auto* screen = new rt::Ref<Screen>(fromSetting(ns::Settings::shared().text(kSettingKey)));  // lives for the process
  return *screen;
}

}  // namespace ui

RT_DEFINE_CLASS(ui::View, [](rt::ClassBuilder<ui::View>& b) {
  b.method("frame", &ui::View::frame);
  b.method("setFrame:", &ui::View::setFrame);
  b.method("bounds", &ui::View::bounds);
  b.method("setBounds:", &ui::View::setBounds);
  b.method("superview", &ui::View::superview);
  b.method("addSubview:", &ui::View::addSubview);
  b.method("removeFromSuperview", &ui::View::removeFromSuperview);
  b.method("isHidden", &ui::View::isHidden);
  b.method("setHidden:", &ui::View::setHidden);
  b.method("tag", &ui::View::tag);
  b.method("setTag:", &ui::View::setTag);
})

RT_DEFINE_CLASS(ui::Screen, [](rt::ClassBuilder<ui::Screen>& b) {
  b.method("bounds", &ui::Screen::bounds);
  b.method("scale", &ui::Screen::scale);
  b.classMethod("mainScreen", &ui::Screen::main);
})
