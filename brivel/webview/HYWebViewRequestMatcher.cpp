/*
 * Keeps one URL test and its handler behind a single mutex, so the proxy and the loads read and
 * replace them without tearing. Each predicate replacement also bumps a process-wide counter that
 * callers can compare against.
 */
#include "brivel/webview/HYWebViewRequestMatcher.h"

rt::Ref<HYWebViewRequestMatcher> HYWebViewRequestMatcher::matchWithPredicate(rt::Ref<ns::Predicate> predicate,
                                                                             HYWebViewRequestHandler handler) {
  auto matcher = std::make_shared<HYWebViewRequestMatcher>();
  matcher->m_predicate = std::move(predicate);
  matcher->m_handler = std::move(handler);
  return matcher;
}

rt::Ref<ns::Predicate> HYWebViewRequestMatcher::predicate() const {
  std::lock_guard lock(mutex_);
  // The reference is copied under the lock, so a concurrent setPredicate cannot swap it halfway
  // through the read.
  return m_predicate;
}

void HYWebViewRequestMatcher::setPredicate(rt::Ref<ns::Predicate> predicate) {
  {
    std::lock_guard lock(mutex_);
    m_predicate = std::move(predicate);
  }
  // Counted after the lock is released; the counter is static, so a change on any matcher moves
  // it.
  predicateChanges_.fetch_add(1);
}

uint64_t HYWebViewRequestMatcher::predicateChanges() { return predicateChanges_.load(); }

HYWebViewRequestHandler HYWebViewRequestMatcher::handler() const {
  std::lock_guard lock(mutex_);
  return m_handler;
}

void HYWebViewRequestMatcher::setHandler(HYWebViewRequestHandler handler) {
  std::lock_guard lock(mutex_);
  m_handler = std::move(handler);
}

RT_DEFINE_CLASS_PLAIN(HYWebViewRequestMatcher)
