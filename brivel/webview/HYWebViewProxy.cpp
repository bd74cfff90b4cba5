#include "brivel/webview/HYWebViewProxy.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "brivel/webview/HYWebViewURLProtocol.h"
#include "platform/foundation/regex.h"

namespace {

// A literal registration that was not put in the list because an identical
// one (same host and path) is ahead of it: its place in registration order
// and its handler.
struct HiddenRegistration {
  uint64_t order;
  HYWebViewRequestHandler handler;
};

// The literal registrations of one host and path. Only the first of them,
// the front, is in the list: while it keeps the test it was registered with,
// it holds for every URL the others hold for and is ahead of them all, so
// they could never answer and are kept aside. Once the front's test is
// changed, the next one takes its place, at its own position in registration
// order, exactly where it would have stood all along.
struct LiteralGroup {
  std::string host;  // the patterns, escaped
  std::string path;
  uint64_t frontOrder = 0;
  rt::Ref<HYWebViewRequestMatcher> front;
  rt::Ref<ns::Predicate> frontTest;  // the test the front was registered with
  std::deque<HiddenRegistration> hidden;
};

struct Entry {
  uint64_t order;  // registration order; the list is sorted by it
  rt::Ref<HYWebViewRequestMatcher> matcher;
  std::shared_ptr<LiteralGroup> group;  // set while this entry is its group's front
};

struct HandlerList {
  std::mutex mutex;
  std::vector<Entry> entries;
  // Literal groups by "<host pattern>\n<path pattern>" (a host holds no
  // line break).
  std::unordered_map<std::string, std::shared_ptr<LiteralGroup>> groups;
  uint64_t nextOrder = 0;
  rt::Ref<ns::Predicate> userAgentTest;
  rt::Ref<ns::Predicate> loopTest;
};

HandlerList& list() {
  static auto* l = new HandlerList;  // lives for the process, like the registrations
  return *l;
}

rt::Ref<ns::Predicate> hostAndPathTest(const std::optional<std::string>& host, const std::optional<std::string>& path) {
  return ns::Predicate::predicateWithFormat("host MATCHES[cd] %@ AND path MATCHES[cd] %@",
                                            {host, HYWebViewProxy::_normalizePath(path)});
}

std::vector<Entry>::iterator entryAt(HandlerList& l, uint64_t order) {
  return std::lower_bound(l.entries.begin(), l.entries.end(), order,
                          [](const Entry& e, uint64_t o) { return e.order < o; });
}

// With the lock held, for a group whose front's test has been changed: the
// old front stays in the list as an ordinary entry; the next hidden
// registration becomes a matcher of its own, inserted at its place in
// registration order, and the group's front. A group with none left is gone.
void promoteNext(HandlerList& l, const std::shared_ptr<LiteralGroup>& group) {
  auto front = entryAt(l, group->frontOrder);
  front->group = nullptr;
  if (group->hidden.empty()) {
    l.groups.erase(group->host + "\n" + group->path);
    return;
  }
  auto next = std::move(group->hidden.front());
  group->hidden.pop_front();
  group->frontOrder = next.order;
  group->frontTest = hostAndPathTest(group->host, group->path);
  group->front = HYWebViewRequestMatcher::matchWithPredicate(group->frontTest, std::move(next.handler));
  l.entries.insert(entryAt(l, next.order), Entry{next.order, group->front, group});
}

std::once_flag gInitialized;

}  // namespace

void HYWebViewProxy::initialize() {
  std::call_once(gInitialized, [] {
    auto& l = list();
    {
      std::lock_guard lock(l.mutex);
      l.entries.clear();
      l.groups.clear();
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
  handleRequestsMatching(hostAndPathTest(host, path), std::move(handler));
}

void HYWebViewProxy::handleRequestsWithLiteralHost(const std::string& host, const std::string& path,
                                                   HYWebViewRequestHandler handler) {
  initialize();
  auto hostPattern = ns::RegularExpression::escapedPatternForString(host);
  auto pathPattern = ns::RegularExpression::escapedPatternForString(path);
  auto key = hostPattern + "\n" + pathPattern;
  auto& l = list();
  std::lock_guard lock(l.mutex);
  const uint64_t order = l.nextOrder++;
  if (auto found = l.groups.find(key); found != l.groups.end()) {
    auto group = found->second;
    if (group->front->predicate() != group->frontTest) promoteNext(l, group);
    if (l.groups.contains(key)) {  // its front (old or new) has its own test: this one could never answer
      group->hidden.push_back(HiddenRegistration{order, std::move(handler)});
      return;
    }
  }
  auto group = std::make_shared<LiteralGroup>();
  group->host = hostPattern;
  group->path = pathPattern;
  group->frontOrder = order;
  group->frontTest = hostAndPathTest(hostPattern, pathPattern);
  group->front = HYWebViewRequestMatcher::matchWithPredicate(group->frontTest, std::move(handler));
  l.entries.push_back(Entry{order, group->front, group});
  l.groups.emplace(std::move(key), std::move(group));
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
  l.entries.push_back(Entry{l.nextOrder++, std::move(matcher), nullptr});
}

void HYWebViewProxy::removeAllHandlers() {
  initialize();
  auto& l = list();
  std::lock_guard lock(l.mutex);
  l.entries.clear();
  l.groups.clear();
}

size_t HYWebViewProxy::handlerListSize() {
  auto& l = list();
  std::lock_guard lock(l.mutex);
  return l.entries.size();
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
  for (size_t i = 0; i < l.entries.size(); ++i) {
    auto matcher = l.entries[i].matcher;
    auto test = matcher->predicate();
    // A literal group's front whose test was changed gives way to the next
    // registration of the group, which lands later in the list.
    if (const auto& group = l.entries[i].group; group && test != group->frontTest) {
      promoteNext(l, std::shared_ptr<LiteralGroup>(group));  // a copy: the entry lets go of it
    }
    if (test && test->evaluateWithObject(url)) return matcher;
  }
  return nullptr;
}
