// The progress overlay: a view laid over another view while something
// loads. Showing adds a new overlay on top of the view; hiding removes the
// topmost overlay of the view. Both are recorded (isShownOn and a bounded
// history) and traced as a person sees them: "screen progress overlay
// shown" / "... hidden".
// Main thread only; the history is locked because tests read it.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/ui/view.h"

namespace ui {

class ProgressHUD final : public View {
  RT_CLASS_NAMED(ProgressHUD, "ProgressHUD", View)
 public:
  // How many events the history keeps; older ones are dropped.
  static constexpr size_t kHistoryLimit = 256;

  ProgressHUD() = default;
  explicit ProgressHUD(rt::Rect frame) : View(frame) {}

  // Adds a new overlay covering `view`; nil for a nil view.
  static rt::Ref<ProgressHUD> showHUDAddedTo(const rt::Ref<View>& view, bool animated);
  // Removes the topmost overlay of `view`; answers false when there is none.
  static bool hideHUDForView(const rt::Ref<View>& view, bool animated);
  // The topmost overlay on `view` (a direct subview), or nil.
  static rt::Ref<ProgressHUD> HUDForView(const rt::Ref<View>& view);
  static bool isShownOn(const rt::Ref<View>& view) { return static_cast<bool>(HUDForView(view)); }

  struct Event {
    bool shown = false;  // false: hidden
    bool animated = false;
    std::weak_ptr<View> view;
  };
  static std::vector<Event> history();
  static void clearHistory();
};

}  // namespace ui
