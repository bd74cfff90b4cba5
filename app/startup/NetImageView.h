// The offline view: one shared full-screen view that covers the page while
// the web-app host is unreachable, with a picture, a line of text and a
// reload button that asks its delegate to reload. Main thread only.
#pragma once

#include <memory>

#include "platform/runtime/runtime.h"
#include "platform/ui/controls.h"
#include "platform/ui/view.h"

// The offline view's delegate protocol: one operation, the reload.
class NetImageViewDelegate {
 public:
  static constexpr const char* kProtocolName = "NetImageViewDelegate";
  virtual ~NetImageViewDelegate() = default;
  // choangXinJiaZai
  virtual void choangXinJiaZai() = 0;
};

class NetImageView final : public ui::View {
  RT_CLASS(NetImageView, ui::View)
 public:
  static constexpr const char* kImageName = "loseNetworkCryImage";
  static constexpr const char* kLabelText = "网络数据请求失败请检查网络连接";
  static constexpr const char* kButtonTitle = "点击重新加载";
  // The reload button's accessibility identifier (for the event channel).
  static constexpr const char* kButtonIdentifier = "jiaZaiButton";

  NetImageView() = default;
  explicit NetImageView(rt::Rect frame);

  // The shared instance, made once with the main screen's bounds and kept
  // for the life of the process.
  static rt::Ref<NetImageView> sharedGetDateTime();

  const rt::Ref<ui::View>& bigView() const { return bigView_; }
  const rt::Ref<ui::View>& getView() const { return getView_; }
  const rt::Ref<ui::ImageView>& imageView() const { return imageView_; }
  const rt::Ref<ui::Label>& labelTop() const { return labelTop_; }
  const rt::Ref<ui::Button>& jiaZaiButton() const { return jiaZaiButton_; }

  // Not owned: a delegate that has gone away is simply not called.
  std::shared_ptr<NetImageViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<NetImageViewDelegate>& delegate) { delegate_ = delegate; }

  // The button's action: asks the delegate to reload.
  void click();

 private:
  void build();

  rt::Ref<ui::View> bigView_;
  rt::Ref<ui::View> getView_;
  rt::Ref<ui::ImageView> imageView_;
  rt::Ref<ui::Label> labelTop_;
  rt::Ref<ui::Button> jiaZaiButton_;
  std::weak_ptr<NetImageViewDelegate> delegate_;
};
