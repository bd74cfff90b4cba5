/*
 * Adds and removes overlay views on a target view and keeps a bounded, locked log of each change;
 * record also sends each change to the trace. Showing always adds a new overlay, and hiding finds
 * the last-added overlay among the view's direct subviews.
 */
#include "platform/ui/progress_hud.h"

#include <deque>
#include <mutex>

#include "platform/foundation/trace.h"

namespace ui {

namespace {
struct History {
  std::mutex mutex;
  std::deque<ProgressHUD::Event> events;
};
History& historyStore() {
  static auto* h = new History;  // lives for the process
  return *h;
}

void record(bool shown, bool animated, const rt::Ref<View>& view) {
  {
    auto& h = historyStore();
    std::lock_guard lock(h.mutex);
    h.events.push_back(ProgressHUD::Event{shown, animated, view});
    // Keeps the newest kHistoryLimit events: the 257th push drops the oldest.
    if (h.events.size() > ProgressHUD::kHistoryLimit) h.events.pop_front();
  }
  // Traced after the lock is released.
  ns::Trace::emit("screen", shown ? "progress overlay shown" : "progress overlay hidden");
}
}  // namespace

rt::Ref<ProgressHUD> ProgressHUD::showHUDAddedTo(const rt::Ref<View>& view, bool animated) {
  if (!view) return nullptr;
  // Sized to the view's bounds; an existing overlay is not reused, so two shows need two hides.
  auto hud = std::make_shared<ProgressHUD>(view->bounds());
  view->addSubview(hud);
  record(true, animated, view);
  return hud;
}

rt::Ref<ProgressHUD> ProgressHUD::HUDForView(const rt::Ref<View>& view) {
  if (!view) return nullptr;
  const auto& subs = view->subviews();
  // Searching from the end meets the most recently added overlay first.
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
    if (auto hud = std::dynamic_pointer_cast<ProgressHUD>(*it)) return hud;
  }
  return nullptr;
}

bool ProgressHUD::hideHUDForView(const rt::Ref<View>& view, bool animated) {
  auto hud = HUDForView(view);
  if (!hud) return false;
  hud->removeFromSuperview();
  record(false, animated, view);
  return true;
}

std::vector<ProgressHUD::Event> ProgressHUD::history() {
  auto& h = historyStore();
  std::lock_guard lock(h.mutex);
  // A copy, so callers read it without holding the lock.
  return {h.events.begin(), h.events.end()};
}

void ProgressHUD::clearHistory() {
  auto& h = historyStore();
  std::lock_guard lock(h.mutex);
  h.events.clear();
}

}  // namespace ui

RT_DEFINE_CLASS(ui::ProgressHUD, [](rt::ClassBuilder<ui::ProgressHUD>& b) {
  b.classMethod("showHUDAddedTo:animated:", &ui::ProgressHUD::showHUDAddedTo);
  b.classMethod("hideHUDForView:animated:", &ui::ProgressHUD::hideHUDForView);
})
