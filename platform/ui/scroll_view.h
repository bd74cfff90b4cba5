// A scroll view: content offset and size over its frame, bounce setting and a
// delegate (not owned) told "scrollViewDidScroll:" whenever setContentOffset
// moves the content.
#pragma once

#include "platform/ui/view.h"

namespace ui {

class ScrollView : public View {
  RT_CLASS_NAMED(ScrollView, "UIScrollView", View)
 public:
  static constexpr const char* kDidScrollOperation = "scrollViewDidScroll:";

  ScrollView() = default;
  explicit ScrollView(rt::Rect frame) : View(frame) {}

  rt::Point contentOffset() const { return contentOffset_; }
  // A change of offset is reported to the delegate; the same offset again is not.
  void setContentOffset(rt::Point offset);
  rt::Size contentSize() const { return contentSize_; }
  void setContentSize(rt::Size size) { contentSize_ = size; }
  bool bounces() const { return bounces_; }
  void setBounces(bool bounces) { bounces_ = bounces; }
  rt::Id delegate() const { return delegate_.lock(); }
  void setDelegate(const rt::Id& delegate) { delegate_ = delegate; }

 private:
  rt::Point contentOffset_;
  rt::Size contentSize_;
  bool bounces_ = true;
  std::weak_ptr<rt::Object> delegate_;
};

}  // namespace ui
