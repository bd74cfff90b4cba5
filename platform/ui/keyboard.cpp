/*
 * Simulates the keyboard with one frame held for the whole process, set while the keyboard is
 * shown and empty otherwise. `willShow` computes the frame from the main screen's size and the
 * type's height, stores it and then posts. `willHide` clears the frame and posts a frame of the
 * same size placed below the screen. `endFrameOf` reads the boxed frame back out of either
 * notification.
 */
#include "platform/ui/keyboard.h"

#include "platform/foundation/value.h"
#include "platform/ui/view.h"

namespace ui {

namespace {

// The keyboard's frame while shown; main thread only.
std::optional<rt::Rect>& shownFrame() {
  static auto* frame = new std::optional<rt::Rect>;  // lives for the process
  return *frame;
}

void post(const char* name, rt::Rect endFrame) {
  // The rectangle is boxed with the rectangle encoding, the form endFrameOf unwraps.
  auto info = ns::dict({{kKeyboardFrameEndUserInfoKey, ns::ValueBox::make(rt::Value(endFrame), rt::kRectEncoding)}});
  ns::NotificationCenter::defaultCenter()->postNotificationName(name, nullptr, info);
}

}  // namespace

double Keyboard::heightFor(KeyboardType type) {
  switch (type) {
    case KeyboardType::NumberPad:
    case KeyboardType::PhonePad:
    case KeyboardType::DecimalPad:
      // The three digit pads are 216 points high; every other type is 258.
      return kPadHeight;
    default:
      return kFullHeight;
  }
}

rt::Rect Keyboard::shownFrameFor(KeyboardType type) {
  rt::Size screen = Screen::main()->bounds().size;
  double height = heightFor(type);
  // For example, on a 390 × 844 screen with the default type, the frame is origin {0, 586} and
  // size {390, 258}.
  return rt::Rect{{0, screen.height - height}, {screen.width, height}};
}

bool Keyboard::isShown() { return shownFrame().has_value(); }

std::optional<rt::Rect> Keyboard::frame() { return shownFrame(); }

void Keyboard::willShow(KeyboardType type) {
  rt::Rect frame = shownFrameFor(type);
  // The frame is stored before posting, so observers already see isShown() as true.
  shownFrame() = frame;
  // Each call posts again even when a keyboard is already shown, as when editing moves from one
  // field to another.
  post(kKeyboardWillShowNotification, frame);
}

void Keyboard::willHide() {
  auto frame = shownFrame();
  // No announcement is made when no keyboard is shown, so repeated hides post only once.
  if (!frame) return;
  // The frame is cleared before posting, so observers see isShown() as false.
  shownFrame().reset();
  rt::Size screen = Screen::main()->bounds().size;
  // The hide frame keeps the shown size with its origin at the screen's bottom edge, for example
  // {0, 844} and {390, 258}.
  post(kKeyboardWillHideNotification, rt::Rect{{0, screen.height}, frame->size});
}

std::optional<rt::Rect> Keyboard::endFrameOf(const rt::Ref<ns::Notification>& notification) {
  auto info = notification ? notification->userInfo() : nullptr;
  auto box = info ? ns::as<ns::ValueBox>(info->objectForKey(kKeyboardFrameEndUserInfoKey)) : nullptr;
  if (!box) return std::nullopt;
  // A box holding any other kind of value gives nullopt.
  if (auto* rect = std::get_if<rt::Rect>(&box->value())) return *rect;
  return std::nullopt;
}

}  // namespace ui
