#include "brivel/webview/HYWebImageSetter.h"

#include "brivel/uri/HYUtilURL.h"
#include "brivel/utils/HYTaskQueue.h"
#include "brivel/webview/HYWebView.h"
#include "brivel/webview/HYWebViewProxy.h"
#include "brivel/webview/HYWebViewResponse.h"
#include "platform/dispatch/dispatch.h"

RT_DEFINE_CLASS_PLAIN(HYWebImageSetterTask)
RT_DEFINE_CLASS_PLAIN(HYWebImageSetter)

HYWebImageSetter::HYWebImageSetter() : m_imageCacheManager(std::make_shared<HYImagePreCache>()) {
  m_imageCacheManager->setIsUseLastPathComponentForKey(false);
  m_imageCacheManager->openFileCache(true);
  m_imageCacheManager->cleanCacheWithBeforeDays(kPruneDays);
}

HYWebImageSetter::~HYWebImageSetter() {
  m_imageCacheManager->flushMemory();
  m_imageCacheManager->cleanCacheWithBeforeDays(kPruneDays);
  HYWebViewProxy::dropKeptAside(m_registrations);
}

void HYWebImageSetter::handleImage(const rt::Ref<HYWebImageSetterTask>& task) {
  DISPATCH_ASSERT_MAIN_THREAD();
  auto url = task ? task->url() : nullptr;
  if (!url || !HYUtilURL::isImageUrl(url)) return;
  auto absolute = url->absoluteURL();
  auto host = absolute->host();
  if (!host || host->empty()) return;
  auto path = absolute->path().value_or("");
  std::lock_guard lock(m_registeredMutex);
  // A registration of a host and path this setter registered before could
  // never answer (the earlier one holds for every URL it holds for, and is
  // ahead of it): it is not made, so a page that loads one image under ever
  // new queries (a cache-buster) leaves one registration, not one per load.
  if (!m_registered.insert(*host + "\n" + path).second) return;
  auto preCache = m_imageCacheManager;
  uint64_t number = HYWebViewProxy::handleRequestsWithLiteralHost(
      *host, path, [url, preCache](const rt::Ref<net::URLRequest>&, const rt::Ref<HYWebViewResponse>& response) {
        // Returns at once: the cache look-up, the file read and the encoding
        // happen on the background queue (or the download's queue).
        HYTaskQueue::sharedInstance()->background([url, preCache, response] {
          preCache->prepareImage(url, false,
                                 [response](const rt::Ref<ui::Image>& image, const std::optional<std::string>&, bool) {
                                   if (image) {
                                     response->respondWithImage(image);
                                   } else {
                                     response->respondWithStatusCode(404, "Not Found");
                                   }
                                 });
        });
      });
  m_registrations.push_back(HYWebViewProxy::LiteralRegistration{*host, path, number});
}
