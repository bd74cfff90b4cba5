// Controls of the headless view tree: images by name, labels (plain or
// attributed text), buttons, switches and text fields with target-action,
// image views, bar button items and navigation items, and the helpers that
// find a view by tag or accessibility identifier and tap it or type into
// it, as tests and the app's event channel do. Main thread only.
//
// Target-action: a target is not owned; its action is an operation name that
// is performed on it through the runtime with the sender as the argument
// (an action without a colon reads none). A target that has gone away or
// does not answer the action is skipped with a log line instead of ending
// the process: a tap from outside must never crash the app.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/media/bitmap.h"
#include "platform/runtime/runtime.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/view.h"

namespace ui {

// An image: known by its resource name (nothing decoded), or holding pixels
// decoded from a file's bytes or made by the program. Its pixels never
// change, so each file form of it (PNG, JPEG at one quality) is encoded once
// and kept with it; any thread may ask.
class Image final : public rt::Object {
  RT_CLASS_NAMED(Image, "UIImage", rt::Object)
 public:
  Image() = default;
  explicit Image(std::string name) : name_(std::move(name)) {}
  explicit Image(media::Bitmap bitmap)
      : bitmap_(std::make_shared<const media::Bitmap>(std::move(bitmap))), encoded_(std::make_shared<Encoded>()) {}
  // Nil for an empty name.
  static rt::Ref<Image> imageNamed(std::string name);
  // The image that the bytes of an image file hold (PNG, JPEG, or the first
  // frame of a GIF); nil when they cannot be decoded.
  static rt::Ref<Image> imageWithData(const ns::Data& data);
  // Nil for an invalid bitmap.
  static rt::Ref<Image> imageWithBitmap(media::Bitmap bitmap);

  const std::string& name() const { return name_; }
  // The pixels; nullptr for an image known only by its name.
  const std::shared_ptr<const media::Bitmap>& bitmap() const { return bitmap_; }
  // In points, one pixel each; zero for an image without pixels.
  rt::Size size() const;
  std::string description() const override;

  using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
  // The image as a PNG file, and as a JPEG file at a quality from 0.0 to
  // 1.0; encoded on the first request and kept (for JPEG, at the last
  // quality asked). nullptr for an image without pixels or one the encoder
  // refuses.
  Bytes pngBytes() const;
  Bytes jpegBytes(double quality) const;

 private:
  // The encodings made so far; guarded by its mutex.
  struct Encoded {
    std::mutex mutex;
    Bytes png;
    Bytes jpeg;
    double jpegQuality = 0;
  };

  std::string name_;
  std::shared_ptr<const media::Bitmap> bitmap_;
  std::shared_ptr<Encoded> encoded_;  // with the pixels
};

// The image as a PNG file (UIImagePNGRepresentation); nil for an image
// without pixels. Each call answers new data of its own (encoded once per
// image, see Image).
rt::Ref<ns::Data> ImagePNGRepresentation(const rt::Ref<Image>& image);
// The image as a JPEG file at a quality from 0.0 to 1.0
// (UIImageJPEGRepresentation), alpha dropped; nil for an image without pixels.
rt::Ref<ns::Data> ImageJPEGRepresentation(const rt::Ref<Image>& image, double quality);

enum class TextAlignment : int64_t { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };

class Label : public View {
  RT_CLASS_NAMED(Label, "UILabel", View)
 public:
  static constexpr double kDefaultFontSize = 17;

  Label() = default;
  explicit Label(rt::Rect frame) : View(frame) {}

  const std::string& text() const { return text_; }
  // Plain text: any attributed text goes.
  void setText(std::string text) {
    text_ = std::move(text);
    attributedText_ = nullptr;
  }
  // Attributed text; the label's text becomes its string. Nil while the
  // label shows plain text.
  const rt::Ref<AttributedString>& attributedText() const { return attributedText_; }
  void setAttributedText(rt::Ref<AttributedString> text) {
    text_ = text ? text->string() : std::string();
    attributedText_ = std::move(text);
  }
  // 0: as many lines as the text needs.
  int64_t numberOfLines() const { return numberOfLines_; }
  void setNumberOfLines(int64_t lines) { numberOfLines_ = lines; }
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment alignment) { alignment_ = alignment; }
  double fontSize() const { return fontSize_; }
  void setFontSize(double size) { fontSize_ = size; }
  Color textColor() const { return textColor_; }
  void setTextColor(Color color) { textColor_ = color; }

 private:
  std::string text_;
  rt::Ref<AttributedString> attributedText_;
  int64_t numberOfLines_ = 1;
  TextAlignment alignment_ = TextAlignment::Natural;
  double fontSize_ = kDefaultFontSize;
  Color textColor_ = Color::black();
};

// The platform's control event bits.
enum ControlEvents : uint64_t {
  kControlEventTouchUpInside = 1ull << 6,
  kControlEventValueChanged = 1ull << 12,
  kControlEventEditingDidBegin = 1ull << 16,
  kControlEventEditingChanged = 1ull << 17,
  kControlEventEditingDidEnd = 1ull << 18,
};

class Control : public View {
  RT_CLASS_NAMED(Control, "UIControl", View)
 public:
  Control() = default;
  explicit Control(rt::Rect frame) : View(frame) {}

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

  // The same target, action and events twice are kept once.
  void addTarget(const rt::Id& target, std::string action, uint64_t events);
  // Removes the pairs of this target (nil: every target) and action (empty:
  // every action) for the given events.
  void removeTarget(const rt::Id& target, std::string_view action, uint64_t events);
  // The actions registered for any of these events, in registration order.
  std::vector<std::string> actionsForTarget(const rt::Id& target, uint64_t events) const;
  // Performs every action registered for any of the events, in registration
  // order, with this control as the sender.
  void sendActionsForControlEvents(uint64_t events);
  // A tap: the touch-up-inside actions of an enabled control. Answers false
  // (and sends nothing) when the control is disabled.
  bool sendActionsForTouchUpInside();
  // What a person's tap does to this kind of control: the touch-up-inside
  // actions here; a switch flips, a text field begins editing. Answers
  // false when the control is disabled.
  virtual bool tapByUser() { return sendActionsForTouchUpInside(); }

 private:
  struct Entry {
    std::weak_ptr<rt::Object> target;
    std::string action;
    uint64_t events;
  };
  std::vector<Entry> entries_;
  bool enabled_ = true;
};

// Performs `action` on `target` with `sender` as described above; answers
// whether it was performed.
bool performAction(const rt::Id& target, const std::string& action, const rt::Id& sender);

// The platform's control state bits; Normal is 0.
enum ControlState : uint64_t {
  kControlStateNormal = 0,
  kControlStateHighlighted = 1,
  kControlStateDisabled = 2,
  kControlStateSelected = 4,
};

enum class ButtonType : int64_t { Custom = 0, System = 1 };

class Button : public Control {
  RT_CLASS_NAMED(Button, "UIButton", Control)
 public:
  Button() = default;
  explicit Button(rt::Rect frame) : Control(frame) {}
  static rt::Ref<Button> buttonWithType(ButtonType type);

  ButtonType buttonType() const { return type_; }

  // Per state; a state without a value of its own answers the normal
  // state's (nil / empty when that has none either).
  void setTitle(std::optional<std::string> title, uint64_t state);
  std::optional<std::string> titleForState(uint64_t state) const;
  void setTitleColor(std::optional<Color> color, uint64_t state);
  std::optional<Color> titleColorForState(uint64_t state) const;
  void setImage(rt::Ref<Image> image, uint64_t state);
  rt::Ref<Image> imageForState(uint64_t state) const;

  bool isSelected() const { return selected_; }
  void setSelected(bool selected) { selected_ = selected; }
  // The state the button shows now (disabled, selected or normal).
  uint64_t state() const;
  std::optional<std::string> currentTitle() const { return titleForState(state()); }
  rt::Ref<Image> currentImage() const { return imageForState(state()); }

 private:
  ButtonType type_ = ButtonType::Custom;
  bool selected_ = false;
  std::map<uint64_t, std::string> titles_;
  std::map<uint64_t, Color> titleColors_;
  std::map<uint64_t, rt::Ref<Image>> images_;
};

class ImageView : public View {
  RT_CLASS_NAMED(ImageView, "UIImageView", View)
 public:
  ImageView() = default;
  explicit ImageView(rt::Rect frame) : View(frame) {}
  explicit ImageView(rt::Ref<Image> image) : image_(std::move(image)) {}

  const rt::Ref<Image>& image() const { return image_; }
  void setImage(rt::Ref<Image> image) { image_ = std::move(image); }
  // The shown image's name; "" without an image.
  std::string imageName() const { return image_ ? image_->name() : ""; }

 private:
  rt::Ref<Image> image_;
};

// A switch: on or off; a person's tap flips it and sends the value-changed
// actions, setting it in code sends nothing.
class Switch : public Control {
  RT_CLASS_NAMED(Switch, "UISwitch", Control)
 public:
  Switch() = default;
  explicit Switch(rt::Rect frame) : Control(frame) {}

  bool isOn() const { return on_; }
  void setOn(bool on) { on_ = on; }
  void setOn(bool on, bool animated) {
    (void)animated;
    on_ = on;
  }
  bool tapByUser() override;

 private:
  bool on_ = false;
};

// A one-line text field. Its delegate (not owned) is asked and told by
// operation name, each only when it answers it:
//   "textFieldShouldBeginEditing:"  may refuse to begin editing
//   "textFieldDidBeginEditing:"     the field became the first responder
//   "textField:shouldChangeCharactersInRange:replacementString:"
//                                   may refuse a person's change
//   "textFieldDidEndEditing:"       the field stopped being it
// Editing also sends the editing-did-begin and -did-end actions, and shows
// and hides the keyboard (keyboard.h).
class TextField : public Control {
  RT_CLASS_NAMED(TextField, "UITextField", Control)
 public:
  TextField() = default;
  explicit TextField(rt::Rect frame) : Control(frame) {}

  const std::string& text() const { return text_; }
  // Setting the text in code asks nobody and sends no action, as on the
  // platform.
  void setText(std::string text) { text_ = std::move(text); }
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(std::string placeholder) { placeholder_ = std::move(placeholder); }
  rt::Id delegate() const { return delegate_.lock(); }
  void setDelegate(const rt::Id& delegate) { delegate_ = delegate; }
  // The keyboard that comes up when editing begins.
  KeyboardType keyboardType() const { return keyboardType_; }
  void setKeyboardType(KeyboardType type) { keyboardType_ = type; }

  bool canBecomeFirstResponder() const override { return isEnabled(); }
  // A person's tap begins editing.
  bool tapByUser() override { return becomeFirstResponder(); }

  // What a person typing does: editing begins when it has not (the person
  // taps into the field first); the delegate may refuse the change of the
  // whole text to `text`; otherwise the field's text becomes `text` and the
  // editing-changed actions are sent. Answers false for a field that cannot
  // be edited (disabled, or refused to begin editing).
  bool typeText(std::string text);

 protected:
  bool shouldBecomeFirstResponder() override;
  void didBecomeFirstResponder() override;
  void didResignFirstResponder(bool replaced) override;

 private:
  // Tells the delegate `operation` (taking the field) when it answers it.
  void tellDelegate(const char* operation);

  std::string text_, placeholder_;
  std::weak_ptr<rt::Object> delegate_;
  KeyboardType keyboardType_ = KeyboardType::Default;
};

enum class BarButtonItemStyle : int64_t { Plain = 0, Bordered = 1, Done = 2 };

// A button of a navigation bar (not a view). Its target is not owned.
class BarButtonItem final : public rt::Object {
  RT_CLASS_NAMED(BarButtonItem, "UIBarButtonItem", rt::Object)
 public:
  BarButtonItem() = default;
  static rt::Ref<BarButtonItem> withImage(rt::Ref<Image> image, BarButtonItemStyle style, const rt::Id& target,
                                          std::string action);
  static rt::Ref<BarButtonItem> withTitle(std::string title, BarButtonItemStyle style, const rt::Id& target,
                                          std::string action);

  const std::string& title() const { return title_; }
  const rt::Ref<Image>& image() const { return image_; }
  BarButtonItemStyle style() const { return style_; }
  rt::Id target() const { return target_.lock(); }
  const std::string& action() const { return action_; }
  void setTarget(const rt::Id& target) { target_ = target; }
  void setAction(std::string action) { action_ = std::move(action); }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }

  // A tap: performs the action on the target with the item as the sender.
  // Answers false when disabled or nothing was performed.
  bool tap();

 private:
  std::string title_;
  rt::Ref<Image> image_;
  BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
  std::weak_ptr<rt::Object> target_;
  std::string action_;
  bool enabled_ = true;
};

// What a navigation bar shows for one view controller.
class NavigationItem final : public rt::Object {
  RT_CLASS_NAMED(NavigationItem, "UINavigationItem", rt::Object)
 public:
  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }
  const rt::Ref<BarButtonItem>& leftBarButtonItem() const { return left_; }
  void setLeftBarButtonItem(rt::Ref<BarButtonItem> item) { left_ = std::move(item); }
  const rt::Ref<BarButtonItem>& rightBarButtonItem() const { return right_; }
  void setRightBarButtonItem(rt::Ref<BarButtonItem> item) { right_ = std::move(item); }

 private:
  std::string title_;
  rt::Ref<BarButtonItem> left_, right_;
};

// ---------------------------------------------------------------------------
// Finding and driving views.

// The first view, `root` included, depth-first with subviews back to front
// (the platform's viewWithTag: order); nil when none.
rt::Ref<View> viewWithTag(const rt::Ref<View>& root, int64_t tag);
rt::Ref<View> viewWithAccessibilityIdentifier(const rt::Ref<View>& root, std::string_view identifier);
// True when neither the view nor any of its superviews is hidden or so
// transparent that it takes no touches (View::kMinTouchableAlpha).
bool isVisible(const View& view);
// A person's tap on the view; only a visible view takes one. A control
// reacts as its kind does (Control::tapByUser: a button sends its
// touch-up-inside actions, a switch flips, a text field begins editing); on
// any other view the tap goes to the nearest single-tap recogniser from the
// view up (gesture.h). Answers whether anything reacted.
bool tapView(const rt::Ref<View>& view);
// A person typing into the view: only a visible, enabled text field takes it.
bool typeIntoView(const rt::Ref<View>& view, std::string text);

}  // namespace ui
