#include "brivel/webview/HYWebImageSetter.h"

#include "brivel/webview/HYWebView.h"

RT_DEFINE_CLASS_PLAIN(HYWebImageSetterTask)
RT_DEFINE_CLASS_PLAIN(HYWebImageSetter)

void HYWebImageSetter::handleImage(const rt::Ref<HYWebImageSetterTask>&) {}
