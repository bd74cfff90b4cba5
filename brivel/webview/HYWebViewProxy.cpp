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
  // Host and path both printable ASCII: the front's test then holds exactly
  // for URLs whose ASCII host and path equal them ignoring case, and the
  // group is found through the look-up index under `foldedKey`.
  bool indexed = false;
  std::string foldedKey;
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
  size_t hiddenCount = 0;  // registrations kept aside in all groups
  // The look-up index over `entries`: the fronts of indexed groups by folded
  // host and path (each list in registration order), and every other entry
  // in registration order. Rebuilt when a front gives way.
  std::unordered_map<std::string, std::vector<std::pair<uint64_t, rt::Ref<HYWebViewRequestMatcher>>>> fronts;
  std::vector<std::pair<uint64_t, rt::Ref<HYWebViewRequestMatcher>>> others;
  bool indexStale = false;
  uint64_t seenPredicateChanges = 0;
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

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x80;
  });
}

std::string foldedKeyOf(std::string_view host, std::string_view path) {
  std::string key = std::to_string(host.size()) + ":";
  key += host;
  key += path;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

void clearAll(HandlerList& l) {
  l.entries.clear();
  l.groups.clear();
  l.hiddenCount = 0;
  l.fronts.clear();
  l.others.clear();
  l.indexStale = false;
}

// Files a new last entry in the index (unless it is rebuilt anyway).
void indexAppended(HandlerList& l, const Entry& e) {
  if (l.indexStale) return;
  if (e.group && e.group->indexed) {
    l.fronts[e.group->foldedKey].emplace_back(e.order, e.matcher);
  } else {
    l.others.emplace_back(e.order, e.matcher);
  }
}

void rebuildIndex(HandlerList& l) {
  l.fronts.clear();
  l.others.clear();
  l.indexStale = false;
  for (const auto& e : l.entries) indexAppended(l, e);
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
  l.indexStale = true;
  if (group->hidden.empty()) {
    l.groups.erase(group->host + "\n" + group->path);
    return;
  }
  auto next = std::move(group->hidden.front());
  group->hidden.pop_front();
  --l.hiddenCount;
  group->frontOrder = next.order;
  group->frontTest = hostAndPathTest(group->host, group->path);
  group->front = HYWebViewRequestMatcher::matchWithPredicate(group->frontTest, std::move(next.handler));
  l.entries.insert(entryAt(l, next.order), Entry{next.order, group->front, group});
}

// The ordered walk: the first entry whose test holds, with the lock held.
rt::Ref<HYWebViewRequestMatcher> walk(HandlerList& l, const rt::Ref<net::URL>& url) {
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

std::once_flag gInitialized;

}  // namespace

void HYWebViewProxy::initialize() {
  std::call_once(gInitialized, [] {
    auto& l = list();
    {
      std::lock_guard lock(l.mutex);
      clearAll(l);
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

namespace {
std::string literalGroupKey(const std::string& host, const std::string& path) {
  return ns::RegularExpression::escapedPatternForString(host) + "\n" +
         ns::RegularExpression::escapedPatternForString(path);
}
}  // namespace

uint64_t HYWebViewProxy::handleRequestsWithLiteralHost(const std::string& host, const std::string& path,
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
      ++l.hiddenCount;
      return order;
    }
  }
  auto group = std::make_shared<LiteralGroup>();
  group->host = hostPattern;
  group->path = pathPattern;
  auto normalizedPath = *_normalizePath(path);
  group->indexed = isPrintableAscii(host) && isPrintableAscii(normalizedPath);
  group->foldedKey = foldedKeyOf(host, normalizedPath);
  group->frontOrder = order;
  group->frontTest = hostAndPathTest(hostPattern, pathPattern);
  group->front = HYWebViewRequestMatcher::matchWithPredicate(group->frontTest, std::move(handler));
  l.entries.push_back(Entry{order, group->front, group});
  indexAppended(l, l.entries.back());
  l.groups.emplace(std::move(key), std::move(group));
  return order;
}

void HYWebViewProxy::dropKeptAside(const std::vector<LiteralRegistration>& registrations) {
  if (registrations.empty()) return;
  auto& l = list();
  std::vector<HYWebViewRequestHandler> dropped;  // released after the lock
  {
    std::lock_guard lock(l.mutex);
    for (const auto& r : registrations) {
      auto found = l.groups.find(literalGroupKey(r.host, r.path));
      if (found == l.groups.end()) continue;
      auto& hidden = found->second->hidden;
      auto it = std::find_if(hidden.begin(), hidden.end(),
                             [&](const HiddenRegistration& h) { return h.order == r.number; });
      if (it == hidden.end()) continue;
      dropped.push_back(std::move(it->handler));
      hidden.erase(it);
      --l.hiddenCount;
    }
  }
}

size_t HYWebViewProxy::keptAsideCount() {
  auto& l = list();
  std::lock_guard lock(l.mutex);
  return l.hiddenCount;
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
  indexAppended(l, l.entries.back());
}

void HYWebViewProxy::removeAllHandlers() {
  initialize();
  auto& l = list();
  std::lock_guard lock(l.mutex);
  clearAll(l);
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

rt::Ref<HYWebViewRequestMatcher> HYWebViewProxy::firstMatcherForURLByWalking(const rt::Ref<net::URL>& url) {
  if (!url) return nullptr;
  initialize();
  auto& l = list();
  std::lock_guard lock(l.mutex);
  return walk(l, url);
}

rt::Ref<HYWebViewRequestMatcher> HYWebViewProxy::firstMatcherForURL(const rt::Ref<net::URL>& url) {
  if (!url) return nullptr;
  initialize();
  auto host = url->host();
  auto path = url->path();
  auto& l = list();
  std::lock_guard lock(l.mutex);
  // Outside ASCII, case and diacritic folding is the regex engine's: walk.
  if ((host && !isAscii(*host)) || (path && !isAscii(*path))) return walk(l, url);
  // A changed test on a front lets the next registration of its group in.
  if (auto changes = HYWebViewRequestMatcher::predicateChanges(); changes != l.seenPredicateChanges) {
    l.seenPredicateChanges = changes;
    for (size_t i = 0; i < l.entries.size(); ++i) {
      const auto& group = l.entries[i].group;
      if (group && l.entries[i].matcher->predicate() != group->frontTest) {
        promoteNext(l, std::shared_ptr<LiteralGroup>(group));
      }
    }
  }
  if (l.indexStale) rebuildIndex(l);
  // The earliest indexed front for this host and path holds (its test is
  // the one it was registered with); an earlier entry of any other kind
  // that holds comes first.
  const std::pair<uint64_t, rt::Ref<HYWebViewRequestMatcher>>* front = nullptr;
  if (host && path) {
    if (auto found = l.fronts.find(foldedKeyOf(*host, *path)); found != l.fronts.end() && !found->second.empty()) {
      front = &found->second.front();
    }
  }
  for (const auto& [order, matcher] : l.others) {
    if (front && order > front->first) break;
    auto test = matcher->predicate();
    if (test && test->evaluateWithObject(url)) return matcher;
  }
  return front ? front->second : nullptr;
}
