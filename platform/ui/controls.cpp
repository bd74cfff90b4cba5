/*
 * Implements images that cache their encodings, target-action dispatch through the runtime,
 * per-state button values, switch and text-field behaviour, and helpers that find views, tap them
 * and type into them. A tap or typed text reaches a control's tapByUser or typeText, then
 * sendActionsForControlEvents, then performAction for each matching entry, which checks the target
 * before rt::send. Text fields use the View responder hooks overridden here to ask and tell the
 * delegate and to show or hide the keyboard. The RT_DEFINE_CLASS blocks expose chosen members
 * under the platform's operation names, converting text objects to and from std::string.
 */
#include "platform/ui/controls.h"

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/utf8.h"
#include "platform/foundation/value.h"
#include "platform/media/image_codec.h"
#include "platform/media/jpeg_codec.h"
#include "platform/media/png_codec.h"
#include "platform/ui/gesture.h"

namespace ui {

rt::Ref<Image> Image::imageNamed(std::string name) {
  // Any other name makes an image that has no pixels; no resource is looked up here.
  if (name.empty()) return nullptr;
  return std::make_shared<Image>(std::move(name));
}

rt::Ref<Image> Image::imageWithData(const ns::Data& data) {
  // A decode failure yields nil rather than an empty image.
  auto bitmap = media::decodeImage(data.bytes());
  if (!bitmap) return nullptr;
  return std::make_shared<Image>(std::move(*bitmap));
}

rt::Ref<Image> Image::imageWithBitmap(media::Bitmap bitmap) {
  if (!bitmap.isValid()) return nullptr;
  return std::make_shared<Image>(std::move(bitmap));
}

rt::Size Image::size() const {
  // An image known only by name has no bitmap, so its size is {0,0}.
  if (!bitmap_) return {};
  return {static_cast<double>(bitmap_->width), static_cast<double>(bitmap_->height)};
}

std::string Image::description() const {
  if (bitmap_)
    return "<UIImage " + std::to_string(bitmap_->width) + "x" + std::to_string(bitmap_->height) + " pixels>";
  return "<UIImage named \"" + name_ + "\">";
}

Image::Bytes Image::pngBytes() const {
  // Only the bitmap constructor creates encoded_, so this early return must come before the lock,
  // or a name-only image would dereference a null encoded_.
  if (!bitmap_) return nullptr;
  // Encoded under the lock, so two threads asking at once share one encoding.
  std::lock_guard lock(encoded_->mutex);
  // A failed encode leaves png null, so the next call tries to encode again.
  if (!encoded_->png) {
    if (auto bytes = media::encodePNG(*bitmap_)) encoded_->png = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
  }
  return encoded_->png;
}

Image::Bytes Image::jpegBytes(double quality) const {
  if (!bitmap_) return nullptr;
  std::lock_guard lock(encoded_->mutex);
  // Only the last quality is kept, compared exactly. Asking for 0.8, then 0.5, then 0.8 encodes
  // three times.
  if (!encoded_->jpeg || encoded_->jpegQuality != quality) {
    auto bytes = media::encodeJPEG(*bitmap_, quality);
    // On failure the previous JPEG and its quality stay cached, but this call answers nil.
    if (!bytes) return nullptr;
    encoded_->jpeg = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
    encoded_->jpegQuality = quality;
  }
  return encoded_->jpeg;
}

// The data is the caller's to change, so it is a copy of the kept bytes.
rt::Ref<ns::Data> ImagePNGRepresentation(const rt::Ref<Image>& image) {
  // A null image, a name-only image or a failed encode all give nil.
  auto bytes = image ? image->pngBytes() : nullptr;
  return bytes ? ns::Data::make(*bytes) : nullptr;
}

rt::Ref<ns::Data> ImageJPEGRepresentation(const rt::Ref<Image>& image, double quality) {
  auto bytes = image ? image->jpegBytes(quality) : nullptr;
  return bytes ? ns::Data::make(*bytes) : nullptr;
}

// ---------------------------------------------------------------------------

bool performAction(const rt::Id& target, const std::string& action, const rt::Id& sender) {
  // An empty action is refused without a log line.
  if (action.empty()) return false;
  if (!target) {
    dispatch::systemLog("action " + action + " has no target; nothing is sent");
    return false;
  }
  // Checking first turns an unknown operation into a log line instead of a failed send.
  if (!rt::respondsTo(target, action)) {
    dispatch::systemLog("the target " + rt::classNameOf(target) + " does not answer the action " + action);
    return false;
  }
  rt::send(target, action, {rt::Value(sender)});
  return true;
}

void Control::addTarget(const rt::Id& target, std::string action, uint64_t events) {
  // All three must match. The same target and action under a different event mask is kept as a
  // separate entry.
  for (auto& e : entries_) {
    if (e.target.lock() == target && e.action == action && e.events == events) return;
  }
  entries_.push_back(Entry{target, std::move(action), events});
}

void Control::removeTarget(const rt::Id& target, std::string_view action, uint64_t events) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    // A nil target or an empty action acts as a wildcard. Only the given bits are cleared:
    // removing ValueChanged from an entry with TouchUpInside|ValueChanged leaves a TouchUpInside
    // entry. The entry is erased only when no bits remain, and erase returns the next iterator, so
    // the loop skips ++it.
    bool match = (!target || it->target.lock() == target) && (action.empty() || it->action == action);
    if (match) {
      it->events &= ~events;
      if (it->events == 0) {
        it = entries_.erase(it);
        continue;
      }
    }
    ++it;
  }
}

std::vector<std::string> Control::actionsForTarget(const rt::Id& target, uint64_t events) const {
  std::vector<std::string> out;
  // An entry counts when it shares any bit with events, not all of them.
  for (auto& e : entries_)
    if ((e.events & events) && e.target.lock() == target) out.push_back(e.action);
  return out;
}

void Control::sendActionsForControlEvents(uint64_t events) {
  // Without this strong reference, an action that drops the last owner would destroy the control
  // in the middle of the loop.
  rt::Id keep = self();  // an action may release this control
  // A snapshot: an action may add or remove targets.
  std::vector<Entry> entries = entries_;
  for (auto& e : entries) {
    if (!(e.events & events)) continue;
    // A target that has gone away locks to null; performAction logs it and the loop continues.
    performAction(e.target.lock(), e.action, keep);
  }
}

bool Control::sendActionsForTouchUpInside() {
  if (!enabled_) return false;
  sendActionsForControlEvents(kControlEventTouchUpInside);
  return true;
}

// ---------------------------------------------------------------------------

rt::Ref<Button> Button::buttonWithType(ButtonType type) {
  auto b = std::make_shared<Button>();
  b->type_ = type;
  return b;
}

void Button::setTitle(std::optional<std::string> title, uint64_t state) {
  // A nullopt title erases the state's own entry, so that state falls back to the normal title
  // again.
  if (title)
    titles_[state] = std::move(*title);
  else
    titles_.erase(state);
}

std::optional<std::string> Button::titleForState(uint64_t state) const {
  // There is no partial fallback. For state 6 (disabled|selected) with no title of its own, the
  // normal title (0) answers, not the one set for 2 or 4.
  if (auto it = titles_.find(state); it != titles_.end()) return it->second;
  if (auto it = titles_.find(kControlStateNormal); it != titles_.end()) return it->second;
  return std::nullopt;
}

void Button::setTitleColor(std::optional<Color> color, uint64_t state) {
  if (color)
    titleColors_[state] = *color;
  else
    titleColors_.erase(state);
}

std::optional<Color> Button::titleColorForState(uint64_t state) const {
  if (auto it = titleColors_.find(state); it != titleColors_.end()) return it->second;
  if (auto it = titleColors_.find(kControlStateNormal); it != titleColors_.end()) return it->second;
  return std::nullopt;
}

void Button::setImage(rt::Ref<Image> image, uint64_t state) {
  if (image)
    images_[state] = std::move(image);
  else
    images_.erase(state);
}

rt::Ref<Image> Button::imageForState(uint64_t state) const {
  if (auto it = images_.find(state); it != images_.end()) return it->second;
  if (auto it = images_.find(kControlStateNormal); it != images_.end()) return it->second;
  return nullptr;
}

uint64_t Button::state() const {
  // Highlighted is never set here. A disabled, selected button answers 2|4 = 6.
  uint64_t s = kControlStateNormal;
  if (!isEnabled()) s |= kControlStateDisabled;
  if (selected_) s |= kControlStateSelected;
  return s;
}

// ---------------------------------------------------------------------------

bool Switch::tapByUser() {
  if (!isEnabled()) return false;
  rt::Id keep = self();
  // The value flips before the actions are sent, so actions that read isOn see the new state.
  on_ = !on_;
  sendActionsForControlEvents(kControlEventValueChanged);
  return true;
}

// ---------------------------------------------------------------------------

void TextField::tellDelegate(const char* operation) {
  // The field itself is the only argument. Nothing is sent without a delegate or when the delegate
  // does not answer the operation.
  rt::Id d = delegate();
  if (d && rt::respondsTo(d, operation)) rt::send(d, operation, {rt::Value(self())});
}

bool TextField::shouldBecomeFirstResponder() {
  static constexpr const char* kShouldBegin = "textFieldShouldBeginEditing:";
  rt::Id d = delegate();
  // Without a delegate, or when it does not answer the operation, editing may begin.
  if (!d || !rt::respondsTo(d, kShouldBegin)) return true;
  // The reply is read as an integer; zero refuses.
  return rt::valueAsInt(rt::send(d, kShouldBegin, {rt::Value(self())})) != 0;
}

void TextField::didBecomeFirstResponder() {
  rt::Id keep = self();
  tellDelegate("textFieldDidBeginEditing:");
  sendActionsForControlEvents(kControlEventEditingDidBegin);
  // The delegate may have ended editing again; the keyboard is the one the
  // field asks for now (the delegate may have changed its type).
  if (isFirstResponder()) Keyboard::willShow(keyboardType_);
}

void TextField::didResignFirstResponder(bool replaced) {
  rt::Id keep = self();
  tellDelegate("textFieldDidEndEditing:");
  sendActionsForControlEvents(kControlEventEditingDidEnd);
  // The keyboard hides only when this resign was not a replacement and no view is first responder
  // afterwards.
  if (!replaced && !View::firstResponder()) Keyboard::willHide();
}

bool TextField::typeText(std::string text) {
  if (!isEnabled()) return false;
  rt::Id keep = self();
  if (!becomeFirstResponder()) return false;
  static constexpr const char* kShouldChange = "textField:shouldChangeCharactersInRange:replacementString:";
  if (rt::Id d = delegate(); d && rt::respondsTo(d, kShouldChange)) {
    // The range covers the whole current text in UTF-16 units: "héllo" is 6 bytes in UTF-8 but
    // gives {0,5}.
    rt::Range whole{0, ns::utf8::toUtf16(text_).size()};
    rt::Value allowed = rt::send(d, kShouldChange, {rt::Value(keep), rt::Value(whole), rt::Value(rt::Id(ns::str(text)))});
    // A refused change still answers true: the field was editable. The text stays and no
    // editing-changed action is sent.
    if (rt::valueAsInt(allowed) == 0) return true;
  }
  // The whole text is replaced; there is no partial edit.
  text_ = std::move(text);
  sendActionsForControlEvents(kControlEventEditingChanged);
  return true;
}

// ---------------------------------------------------------------------------

rt::Ref<BarButtonItem> BarButtonItem::withImage(rt::Ref<Image> image, BarButtonItemStyle style, const rt::Id& target,
                                                std::string action) {
  // withImage leaves title_ empty; withTitle leaves image_ nil.
  auto item = std::make_shared<BarButtonItem>();
  item->image_ = std::move(image);
  item->style_ = style;
  item->target_ = target;
  item->action_ = std::move(action);
  return item;
}

rt::Ref<BarButtonItem> BarButtonItem::withTitle(std::string title, BarButtonItemStyle style, const rt::Id& target,
                                                std::string action) {
  auto item = std::make_shared<BarButtonItem>();
  item->title_ = std::move(title);
  item->style_ = style;
  item->target_ = target;
  item->action_ = std::move(action);
  return item;
}

bool BarButtonItem::tap() {
  if (!enabled_) return false;
  rt::Id keep = self();  // the action may release this item
  // The target is weak: if it is gone, lock gives null and performAction logs and answers false.
  return performAction(target_.lock(), action_, keep);
}

// ---------------------------------------------------------------------------

namespace {
template <class Match>
rt::Ref<View> findView(const rt::Ref<View>& root, const Match& match) {
  if (!root) return nullptr;
  if (match(*root)) return root;
  // Subtrees are searched depth-first in the order subviews() gives, on a copy of that list. A
  // match deep inside an earlier subview wins over a later sibling.
  for (auto& sub : std::vector<rt::Ref<View>>(root->subviews())) {
    if (auto found = findView(sub, match)) return found;
  }
  return nullptr;
}
}  // namespace

rt::Ref<View> viewWithTag(const rt::Ref<View>& root, int64_t tag) {
  // The root itself is tested first, with an exact tag comparison.
  return findView(root, [tag](const View& v) { return v.tag() == tag; });
}

rt::Ref<View> viewWithAccessibilityIdentifier(const rt::Ref<View>& root, std::string_view identifier) {
  // An empty identifier never matches anything, and no search is made.
  if (identifier.empty()) return nullptr;
  return findView(root, [identifier](const View& v) { return v.accessibilityIdentifier() == identifier; });
}

bool isVisible(const View& view) {
  // The comparison is strict, so a view whose alpha equals kMinTouchableAlpha counts as not shown.
  auto shown = [](const View& v) { return !v.isHidden() && v.alpha() > View::kMinTouchableAlpha; };
  if (!shown(view)) return false;
  // Every ancestor up to the top must be shown as well.
  for (auto parent = view.superview(); parent; parent = parent->superview())
    if (!shown(*parent)) return false;
  return true;
}

bool tapView(const rt::Ref<View>& view) {
  if (!view || !isVisible(*view)) return false;
  // Controls never reach the recogniser path. A disabled control answers false from its own
  // tapByUser.
  if (auto control = std::dynamic_pointer_cast<Control>(view)) return control->tapByUser();
  auto recognizer = tapRecognizerFor(view);
  // A view with no tap recogniser, or one that does not recognise, answers false.
  return recognizer && recognizer->recognize();
}

bool typeIntoView(const rt::Ref<View>& view, std::string text) {
  // Any view that is not a TextField, including a null one, answers false.
  auto field = std::dynamic_pointer_cast<TextField>(view);
  if (!field || !isVisible(*field)) return false;
  return field->typeText(std::move(text));
}

}  // namespace ui

namespace {
// When ns::textOf finds no text in the object, the empty string is used instead.
std::string textOrEmpty(const rt::Id& obj) { return ns::textOf(obj).value_or(""); }
rt::Id textObject(const std::string& s) { return ns::str(s); }
}  // namespace

RT_DEFINE_CLASS(ui::Image, [](rt::ClassBuilder<ui::Image>& b) {
  // A name argument without text becomes "", so imageNamed answers nil.
  b.classMethod("imageNamed:", [](rt::Id name) { return ui::Image::imageNamed(textOrEmpty(name)); });
})

RT_DEFINE_CLASS(ui::Label, [](rt::ClassBuilder<ui::Label>& b) {
  b.method("text", [](ui::Label& l) { return textObject(l.text()); });
  b.method("setText:", [](ui::Label& l, rt::Id text) { l.setText(textOrEmpty(text)); });
  b.method("numberOfLines", &ui::Label::numberOfLines);
  b.method("setNumberOfLines:", &ui::Label::setNumberOfLines);
})

RT_DEFINE_CLASS(ui::Control, [](rt::ClassBuilder<ui::Control>& b) {
  b.method("isEnabled", &ui::Control::isEnabled);
  b.method("setEnabled:", &ui::Control::setEnabled);
  b.method("sendActionsForControlEvents:", &ui::Control::sendActionsForControlEvents);
})

RT_DEFINE_CLASS(ui::Button, [](rt::ClassBuilder<ui::Button>& b) {
  b.classMethod("buttonWithType:", [](int64_t type) {
    // Only 1 maps to System; every other integer gives Custom.
    return ui::Button::buttonWithType(type == 1 ? ui::ButtonType::System : ui::ButtonType::Custom);
  });
  b.method("isSelected", &ui::Button::isSelected);
  b.method("setSelected:", &ui::Button::setSelected);
})

RT_DEFINE_CLASS(ui::ImageView, [](rt::ClassBuilder<ui::ImageView>& b) {
  b.method("image", [](ui::ImageView& v) { return v.image(); });
  b.method("setImage:", [](ui::ImageView& v, rt::Ref<ui::Image> image) { v.setImage(std::move(image)); });
})

RT_DEFINE_CLASS(ui::TextField, [](rt::ClassBuilder<ui::TextField>& b) {
  b.method("text", [](ui::TextField& f) { return textObject(f.text()); });
  b.method("setText:", [](ui::TextField& f, rt::Id text) { f.setText(textOrEmpty(text)); });
  b.method("delegate", &ui::TextField::delegate);
  b.method("setDelegate:", &ui::TextField::setDelegate);
  // The integer is cast both ways without a range check, so setKeyboardType: stores whatever value
  // arrives.
  b.method("keyboardType", [](ui::TextField& f) { return static_cast<int64_t>(f.keyboardType()); });
  b.method("setKeyboardType:",
           [](ui::TextField& f, int64_t type) { f.setKeyboardType(static_cast<ui::KeyboardType>(type)); });
})

RT_DEFINE_CLASS(ui::Switch, [](rt::ClassBuilder<ui::Switch>& b) {
  b.method("isOn", &ui::Switch::isOn);
  // Like setOn in code, both setters flip nothing and send no value-changed actions.
  b.method("setOn:", [](ui::Switch& s, bool on) { s.setOn(on); });
  b.method("setOn:animated:", [](ui::Switch& s, bool on, bool animated) { s.setOn(on, animated); });
})

RT_DEFINE_CLASS(ui::BarButtonItem, [](rt::ClassBuilder<ui::BarButtonItem>& b) {
  b.method("target", &ui::BarButtonItem::target);
  b.method("setTarget:", &ui::BarButtonItem::setTarget);
  b.method("isEnabled", &ui::BarButtonItem::isEnabled);
  b.method("setEnabled:", &ui::BarButtonItem::setEnabled);
})

RT_DEFINE_CLASS(ui::NavigationItem, [](rt::ClassBuilder<ui::NavigationItem>& b) {
  b.method("leftBarButtonItem", [](ui::NavigationItem& n) { return n.leftBarButtonItem(); });
  // Passing nil clears the left item; the right-item setter below works the same way.
  b.method("setLeftBarButtonItem:",
           [](ui::NavigationItem& n, rt::Ref<ui::BarButtonItem> item) { n.setLeftBarButtonItem(std::move(item)); });
  b.method("rightBarButtonItem", [](ui::NavigationItem& n) { return n.rightBarButtonItem(); });
  b.method("setRightBarButtonItem:",
           [](ui::NavigationItem& n, rt::Ref<ui::BarButtonItem> item) { n.setRightBarButtonItem(std::move(item)); });
})
