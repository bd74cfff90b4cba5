// The on-screen keyboard, simulated: it comes up when a text field becomes
// the first responder and goes away when editing ends, and, as on the
// platform, each change is announced on the default notification centre
// before it happens:
//
//   "UIKeyboardWillShowNotification"  a field became the first responder
//                                     (also when editing moves from one
//                                     field to another)
//   "UIKeyboardWillHideNotification"  editing ended and no field took over
//
// Both carry the keyboard's final frame in screen points under
// "UIKeyboardFrameEndUserInfoKey" (a boxed rectangle): along the bottom of
// the main screen, as wide as the screen, as high as the field's keyboard
// type makes it (off the bottom edge for the hide). Main thread only.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/notification_center.h"
#include "platform/runtime/runtime.h"

namespace ui {

inline constexpr const char* kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";

// The platform's keyboard types (the raw values are the platform's).
enum class KeyboardType : int64_t {
  Default = 0,
  ASCIICapable = 1,
  NumbersAndPunctuation = 2,
  URL = 3,
  NumberPad = 4,
  PhonePad = 5,
  NamePhonePad = 6,
  EmailAddress = 7,
  DecimalPad = 8,
};

class Keyboard {
 public:
  // Heights in points: the digit pads, and the full keyboard with its
  // suggestion bar.
  static constexpr double kPadHeight = 216;
  static constexpr double kFullHeight = 258;
  static double heightFor(KeyboardType type);
  // Where a keyboard of that type ends up when shown.
  static rt::Rect shownFrameFor(KeyboardType type);

  // True between a will-show and the next will-hide.
  static bool isShown();
  // The frame of the keyboard on screen; nullopt while none is shown.
  static std::optional<rt::Rect> frame();

  // Called by the text fields: announce the keyboard and take its frame.
  static void willShow(KeyboardType type);
  // Announces the hide when a keyboard is shown.
  static void willHide();

  // The final frame a keyboard notification carries; nullopt when it
  // carries none.
  static std::optional<rt::Rect> endFrameOf(const rt::Ref<ns::Notification>& notification);
};

}  // namespace ui
