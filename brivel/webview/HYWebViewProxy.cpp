#include "brivel/webview/HYWebViewProxy.h"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "brivel/webview/HYWebViewURLProtocol.h"

namespace {

struct HandlerList {
  std::mutex mutex;
  std::vector<rt::Ref<HYWebViewRequestMatcher>> matchers;
  rt::Ref<ns::Predicate> userAgentTest;
  rt::Ref<ns::Predicate> loopTest;
};

HandlerList& list() {
  static auto* l = new HandlerList;  // lives for the process, like the registrations
  return *l;
}

std::once_flag gInitialized;

}  // namespace

void HYWebViewProxy::initialize() {
  std::call_once(gInitialized, [] {
    auto& l = list();
    {
      std::lock_guard lock(l.mutex);
      l.matchers.clear();
    }
    l.userAgentTest = ns::Predicate::predicateWithFormat("self MATCHES '^Mozilla.*Mac OS X.*'");
    l.loopTest = ns::Predicate::predicateWithFormat("self.fragment ENDSWITH '__webviewproxyreq__'");
    net::URLProtocol::registerClass<HYWebViewURLProtocol>();
  });
}

const rt::Ref<ns::Predicate>& HYWebViewProxy::userAgentTest() {
  initialize();
  return list().userAgentTest;
}

bool HYWebViewProxy::userAgentTestHolds(const std::string& agent) {
  static std::mutex mutex;
  static auto* last = new std::optional<std::pair<std::string, bool>>();  // lives for the process
  {
    std::lock_guard lock(mutex);
    if (*last && (*last)->first == agent) return (*last)->second;
  }
  bool holds = userAgentTest()->evaluateWithObject(ns::str(agent));
  std::lock_guard lock(mutex);
  *last = std::make_pair(agent, holds);
  return holds;
}

const rt::Ref<ns::Predicate>& HYWebViewProxy::loopTest() {
  initialize();
  return list().loopTest;
}

void HYWebViewProxy::handleRequestsWithScheme(const std::optional<std::string>& scheme, HYWebViewRequestHandler handler) {
  handleRequestsMatching(ns::Predicate::predicateWithFormat("scheme MATCHES[cd] %@", {scheme}), std::move(handler));
}

void HYWebViewProxy::handleRequestsWithHost(const std::optional<std::string>& host, HYWebViewRequestHandler handler) {
  handleRequestsMatching(ns::Predicate::predicateWithFormat("host MATCHES[cd] %@", {host}), std::move(handler));
}

void HYWebViewProxy::handleRequestsWithHost(const std::optional<std::string>& host,
                                            const std::optional<std::string>& path, HYWebViewRequestHandler handler) {
  handleRequestsMatching(
      ns::Predicate::predicateWithFormat("host MATCHES[cd] %@ AND path MATCHES[cd] %@", {host, _normalizePath(path)}),
      std::move(handler));
}

void HYWebViewProxy::handleRequestsWithHost_pathPrefix(const std::optional<std::string>& host,
                                                       const std::optional<std::string>& pathPrefix,
                                                       HYWebViewRequestHandler handler) {
  auto prefix = _normalizePath(pathPrefix);
  std::optional<std::string> pattern = prefix ? std::optional<std::string>("^" + *prefix + ".*") : std::nullopt;
  handleRequestsMatching(
      ns::Predicate::predicateWithFormat("host MATCHES[cd] %@ AND path MATCHES[cd] %@", {host, pattern}),
      std::move(handler));
}

void HYWebViewProxy::handleRequestsMatching(rt::Ref<ns::Predicate> predicate, HYWebViewRequestHandler handler) {
  initialize();
  auto matcher = HYWebViewRequestMatcher::matchWithPredicate(std::move(predicate), std::move(handler));
  auto& l = list();
  std::lock_guard lock(l.mutex);
  l.matchers.push_back(std::move(matcher));
}

void HYWebViewProxy::removeAllHandlers() {
  initialize();
  auto& l = list();
  std::lock_guard lock(l.mutex);
  l.matchers.clear();
}

std::optional<std::string> HYWebViewProxy::_normalizePath(const std::optional<std::string>& path) {
  if (!path || path->starts_with("/")) return path;
  return "/" + *path;
}

rt::Ref<HYWebViewRequestMatcher> HYWebViewProxy::firstMatcherForURL(const rt::Ref<net::URL>& url) {
  if (!url) return nullptr;
  initialize();
  auto& l = list();
  std::lock_guard lock(l.mutex);
  for (const auto& matcher : l.matchers) {
    auto test = matcher->predicate();
    if (test && test->evaluateWithObject(url)) return matcher;
  }
  return nullptr;
}
