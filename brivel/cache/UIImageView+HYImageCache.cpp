#include "brivel/cache/UIImageView+HYImageCache.h"

#include "platform/dispatch/dispatch.h"

namespace HYImageCacheImageView {

void loadImageFromURL(const rt::Ref<ui::ImageView>& imageView, const rt::Ref<net::URL>& url) {
  if (!imageView) return;
  HYImageCache::sharedInstance()->imageFromURL(url, true, [imageView](const rt::Ref<ui::Image>& image) {
    if (!image) return;
    // The callback may come on the download's queue; views change on the
    // main thread only.
    dispatch::Queue::main()->async([imageView, image] { imageView->setImage(image); });
  });
}

}  // namespace HYImageCacheImageView
