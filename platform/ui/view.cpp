/*
 * Implements the headless view tree: frames and bounds, subview lists with weak links back to
 * superviews, the process-wide first responder, ownership of gesture recognisers, the recorded
 * view animations and the main screen. Shared state sits in two singletons that are never freed
 * and are used on the main thread: a weak first-responder pointer and the animation book. Taking a
 * view out of the tree makes the first responder resign if it lies inside that view. An animations
 * closure runs at once, with its record pushed on a stack so that setAnimationRepeatCount reaches
 * the innermost animation. Completions then go to the main queue, or to a held list for tests.
 */
#include "platform/ui/view.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <deque>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/settings.h"
#include "platform/ui/gesture.h"

namespace ui {

namespace {

// The first responder; main thread only.
std::weak_ptr<View>& currentResponder() {
  // The pointer is weak, so releasing the responder view quietly ends its turn as first responder
  // without any resign hook.
  static auto* responder = new std::weak_ptr<View>;  // lives for the process
  return *responder;
}

// The view animations' bookkeeping; main thread only.
struct AnimationBook {
  // animateWithDuration enforces this cap by dropping the oldest records from the front.
  static constexpr size_t kMaxRecords = 4096;  // a long run keeps the newest
  std::deque<ViewAnimationRecord> records;
  // These point at records on animateWithDuration's stack and are valid only while its closure
  // runs. Nested animations push on top, so back() is the innermost one.
  std::vector<ViewAnimationRecord*> building;  // the animations whose closures run now
  bool hold = false;
  std::deque<std::function<void()>> held;
};
AnimationBook& animationBook() {
  static auto* book = new AnimationBook;  // lives for the process
  return *book;
}

}  // namespace

// The bounds start at origin zero with the frame's size. For example, frame {{10,20},{100,50}}
// gives bounds {{0,0},{100,50}}.
View::View(rt::Rect frame) : frame_(frame), bounds_{{0, 0}, frame.size} {}

void View::setFrame(rt::Rect frame) {
  frame_ = frame;
  bounds_.size = frame.size;
}

void View::setBounds(rt::Rect bounds) {
  // The centre must be read before frame_.size changes. For example, frame {{0,0},{100,50}} has
  // centre (50,25), and new bounds of 40x20 give frame {{30,15},{40,20}}.
  double cx = frame_.origin.x + frame_.size.width / 2;
  double cy = frame_.origin.y + frame_.size.height / 2;
  bounds_ = bounds;
  frame_.size = bounds.size;
  frame_.origin = {cx - bounds.size.width / 2, cy - bounds.size.height / 2};
}

bool View::isDescendantOfView(const View* view) const {
  if (!view) return false;
  // Starts at this view, so a view counts as its own descendant.
  for (const View* v = this; v; ) {
    if (v == view) return true;
    auto parent = v->superview_.lock();
    v = parent.get();
  }
  return false;
}

void View::addSubview(const rt::Ref<View>& view) {
  // isDescendantOfView(view) is true when this view lies inside `view`. That covers both the view
  // itself and any ancestor.
  if (!view || isDescendantOfView(view.get())) return;
  rt::Ref<View> keep = view;  // the old superview may hold the only reference
  // Also removes it from this view when it is already a subview, so re-adding it moves it to the
  // end (front) without a duplicate.
  keep->removeFromSuperview();
  subviews_.push_back(keep);
  // The parent owns the child and the child only points back weakly, so the tree holds no
  // ownership cycle.
  keep->superview_ = std::static_pointer_cast<View>(self());
}

void View::removeFromSuperview() {
  auto parent = superview_.lock();
  // A view that is not in a tree has nothing to leave, and the responder is not touched.
  if (!parent) return;
  // A view that leaves the tree stops being edited, as on the platform.
  if (auto responder = currentResponder().lock(); responder && responder->isDescendantOfView(this))
    responder->resignFirstResponder();
  // Cleared before the erase, because the erase may destroy this view.
  superview_.reset();
  auto& list = parent->subviews_;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->get() == this) {
      list.erase(it);  // may release this view: nothing touches it afterwards
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// The first responder

rt::Ref<View> View::firstResponder() { return currentResponder().lock(); }

// Compares identities. A released responder gives null, which matches no live view.
bool View::isFirstResponder() const { return currentResponder().lock().get() == this; }

bool View::becomeFirstResponder() {
  // Checked before the hooks, so a view that is already first responder is not asked again.
  if (isFirstResponder()) return true;
  if (!canBecomeFirstResponder() || !shouldBecomeFirstResponder()) return false;
  // Keeps this view alive across the previous responder's resign hook.
  rt::Id keep = self();
  if (auto previous = currentResponder().lock()) {
    // Cleared before the hook, so inside didResignFirstResponder(true) the old view already
    // reports that it is not first responder.
    currentResponder().reset();
    previous->didResignFirstResponder(true);
  }
  currentResponder() = std::static_pointer_cast<View>(keep);
  didBecomeFirstResponder();
  return true;
}

bool View::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  rt::Id keep = self();
  // Cleared before the hook for the same reason as in becomeFirstResponder.
  currentResponder().reset();
  didResignFirstResponder(false);
  return true;
}

bool View::endEditing(bool) {
  auto responder = currentResponder().lock();
  if (!responder || !responder->isDescendantOfView(this)) return true;
  responder->resignFirstResponder();
  // Checked rather than assumed, since the resign hook is virtual and could make the view first
  // responder again.
  return !responder->isFirstResponder();
}

// ---------------------------------------------------------------------------
// Gesture recognisers

void View::addGestureRecognizer(const rt::Ref<GestureRecognizer>& recognizer) {
  if (!recognizer) return;
  // A recogniser belongs to one view at a time, so moving it detaches it from its old view first.
  if (auto previous = recognizer->view(); previous && previous.get() != this) previous->removeGestureRecognizer(recognizer);
  // Adding a recogniser twice to the same view does nothing.
  for (auto& r : recognizers_)
    if (r == recognizer) return;
  recognizers_.push_back(recognizer);
  recognizer->view_ = std::static_pointer_cast<View>(self());
}

void View::removeGestureRecognizer(const rt::Ref<GestureRecognizer>& recognizer) {
  auto it = std::find(recognizers_.begin(), recognizers_.end(), recognizer);
  if (it == recognizers_.end()) return;
  (*it)->view_.reset();
  recognizers_.erase(it);
}

// ---------------------------------------------------------------------------
// View animations

void View::animateWithDuration(double duration, Animations animations, AnimationCompletion completion) {
  // The short form uses no delay and no options.
  animateWithDuration(duration, 0, 0, std::move(animations), std::move(completion));
}

void View::animateWithDuration(double duration, double delay, uint64_t options, Animations animations,
                               AnimationCompletion completion) {
  auto& book = animationBook();
  // The repeat count starts at 0, meaning once; setAnimationRepeatCount may change it while the
  // closure runs.
  ViewAnimationRecord record{duration, delay, options, 0};
  book.building.push_back(&record);
  // The closure runs inside the call, so the views hold their final values before this returns.
  if (animations) animations();
  book.building.pop_back();
  book.records.push_back(record);
  while (book.records.size() > AnimationBook::kMaxRecords) book.records.pop_front();
  if (!completion) return;
  // Nothing is ever interrupted, so completions always report finished = true.
  auto finish = [completion = std::move(completion)] { completion(true); };
  if (book.hold) {
    book.held.push_back(std::move(finish));
  } else {
    dispatch::Queue::main()->async(std::move(finish));
  }
}

void View::setAnimationRepeatCount(float count) {
  auto& book = animationBook();
  // Outside any animations closure the stack is empty and the call is ignored.
  if (!book.building.empty()) book.building.back()->repeatCount = count;
}

void ViewAnimationsForTesting::holdCompletions(bool hold) { animationBook().hold = hold; }

size_t ViewAnimationsForTesting::flush() {
  auto& book = animationBook();
  size_t ran = 0;
  while (!book.held.empty()) {
    // Each completion is taken off before it runs. Completions that start new animations while
    // held add to the back, and this loop runs them too.
    auto next = std::move(book.held.front());
    book.held.pop_front();
    next();
    ++ran;
  }
  return ran;
}

size_t ViewAnimationsForTesting::heldCompletions() { return animationBook().held.size(); }

std::vector<ViewAnimationRecord> ViewAnimationsForTesting::records() {
  auto& book = animationBook();
  return {book.records.begin(), book.records.end()};
}

// Leaves the hold switch as it is.
void ViewAnimationsForTesting::clear() {
  auto& book = animationBook();
  book.records.clear();
  book.held.clear();
}

// ---------------------------------------------------------------------------

std::optional<Screen::Metrics> Screen::parseSetting(std::string_view text) {
  auto number = [](std::string_view part) -> std::optional<double> {
    if (part.empty()) return std::nullopt;
    double v = 0;
    // The fixed format accepts no exponent. Together with the checks below, it rejects empty
    // parts, trailing characters, infinities, NaN, zero and negatives.
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || end != part.data() + part.size() || !std::isfinite(v) || v <= 0) return std::nullopt;
    return v;
  };
  auto x = text.find('x');
  auto at = text.find('@');
  // For "375x667@2", x is 3 and at is 7, giving the parts "375", "667" and "2". "375x667" has no
  // '@', and "2@375x667" has '@' before 'x', so both are refused.
  if (x == std::string_view::npos || at == std::string_view::npos || at < x) return std::nullopt;
  auto w = number(text.substr(0, x));
  // A second 'x' lands in the height part and fails there. For example, "1x2x3@2" gives the height
  // "2x3".
  auto h = number(text.substr(x + 1, at - x - 1));
  auto s = number(text.substr(at + 1));
  if (!w || !h || !s) return std::nullopt;
  return Metrics{{*w, *h}, *s};
}

rt::Ref<Screen> Screen::fromSetting(std::string_view text) {
  // An empty setting means "not set", so it gives the default without a log line.
  if (text.empty()) return std::make_shared<Screen>();
  if (auto metrics = parseSetting(text)) return std::make_shared<Screen>(*metrics);
  dispatch::systemLog("the screen setting is not of the form WxH@S; using the default screen");
  return std::make_shared<Screen>();
}

rt::Ref<Screen> Screen::main() {
  // Read once on first use, so later changes to the setting do not reach the main screen.
  static auto* screen = new rt::Ref<Screen>(fromSetting(ns::Settings::shared().text(kSettingKey)));  // lives for the process
  return *screen;
}

}  // namespace ui

// Registers these View methods under the platform's selector names.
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
  b.method("alpha", &ui::View::alpha);
  b.method("setAlpha:", &ui::View::setAlpha);
  b.method("transform", &ui::View::transform);
  b.method("setTransform:", &ui::View::setTransform);
  b.method("awakeFromNib", &ui::View::awakeFromNib);
  b.method("endEditing:", &ui::View::endEditing);
  b.method("isFirstResponder", &ui::View::isFirstResponder);
  b.method("becomeFirstResponder", &ui::View::becomeFirstResponder);
  b.method("resignFirstResponder", &ui::View::resignFirstResponder);
})

RT_DEFINE_CLASS(ui::Screen, [](rt::ClassBuilder<ui::Screen>& b) {
  b.method("bounds", &ui::Screen::bounds);
  b.method("scale", &ui::Screen::scale);
  b.classMethod("mainScreen", &ui::Screen::main);
})
