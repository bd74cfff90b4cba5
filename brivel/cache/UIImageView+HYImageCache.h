// Image views that load their image by URL through the shared image cache.
#pragma once

#include "brivel/cache/HYImageCache.h"
#include "platform/ui/controls.h"

namespace HYImageCacheImageView {

// loadImageFromURL: -- fetches the image through HYImageCache's shared
// instance with file caching on; an image that arrives becomes the view's
// image on the main thread, nil leaves the view as it is. The pending fetch
// keeps the view alive until then.
void loadImageFromURL(const rt::Ref<ui::ImageView>& imageView, const rt::Ref<net::URL>& url);

}  // namespace HYImageCacheImageView
