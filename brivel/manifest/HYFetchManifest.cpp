/*
 * Fetches manifests, either one at a time or as a whole tree, from a server through one shared URL
 * session or from local files read on a background queue. A tree fetch starts in newTree, which
 * bundles the output map, the TreeState attached to that map, a fresh CallBudget for the call, the
 * base URI and the block. serverTree and localTree work out a key for a manifest, pass it through
 * startFetch and then fetch it. On arrival, the step records the manifest in the map, calls the
 * block and recurses into sub-manifest entries cleaned by subManifestEntry, down to kMaxTreeDepth.
 * A fetch that fails forgets its key, so a later call with the same map may try it again.
 */
#include "brivel/manifest/HYFetchManifest.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "brivel/files/HYFileManager.h"
#include "brivel/log/HYLogger.h"
#include "brivel/manifest/HYManifestParser.h"
#include "brivel/utils/HYTaskQueue.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/settings.h"
#include "platform/net/escape.h"

RT_DEFINE_CLASS_PLAIN(HYFetchManifest)

namespace {

// What a tree fetch has in flight or has received, kept with its
// outManifests map so that a manifest met again (a cycle, two parents
// listing one child, a later call with the same map) is fetched once; one
// that failed is forgotten.
class TreeState : public rt::Object {
 public:
  // True the first time a key is offered, or again after it was forgotten.
  bool start(const std::string& key) {
    std::lock_guard lock(mutex_);
    // insert().second is true only when the key was not already present, so two racing callers for
    // one key get exactly one true.
    return started_.insert(key).second;
  }
  void forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Erasing a key that is not present does nothing, so forgetting twice is harmless.
    started_.erase(key);
  }

 private:
  std::mutex mutex_;
  std::unordered_set<std::string> started_;
};

// Only the address of this constant is used, as a unique association key; its value plays no part.
const char kTreeStateKey = 0;

rt::Ref<TreeState> treeStateOf(const rt::Ref<ns::Dictionary>& map) {
  // The static mutex makes the look-up and the attach one step, so two concurrent calls on one map
  // cannot each attach a different TreeState. The Retain policy keeps the state alive as long as
  // the map.
  static std::mutex attach;
  std::lock_guard lock(attach);
  auto state = std::static_pointer_cast<TreeState>(map->getAssociatedObject(&kTreeStateKey));
  if (!state) {
    state = std::make_shared<TreeState>();
    map->setAssociatedObject(&kTreeStateKey, state, rt::Object::AssociationPolicy::Retain);
  }
  return state;
}

// The fetches one top-level call may start: each URL or path is fetched at
// most once by the call, whatever came of it, and counts once.
class CallBudget {
 public:
  CallBudget() {
    double setting = ns::Settings::shared().number(HYFetchManifest::kMaxFetchesSetting,
                                                   static_cast<double>(HYFetchManifest::kDefaultMaxFetches));
    // A setting below 1, or NaN, gives 1; values are capped at 1e9 and truncated, so 2.7 gives 2.
    max_ = setting >= 1 ? static_cast<size_t>(std::min(setting, 1e9)) : 1;
  }
  // True when a fetch of the key may start: not fetched by this call yet
  // (one that failed is not fetched again when another manifest lists it),
  // and within the number.
  bool admit(const std::string& key) {
    std::lock_guard lock(mutex_);
    // A key counted once is refused for the rest of this call even if its fetch failed; only a
    // later call, with its own budget, can retry it.
    if (counted_.contains(key)) return false;
    // With max_ 3, three distinct keys are admitted and the fourth is refused and logged; refusals
    // after that stay silent.
    if (counted_.size() >= max_) {
      if (!logged_) HYLogF("manifest tree: %@ fetches started; no more are started", std::to_string(max_));
      logged_ = true;
      return false;
    }
    counted_.insert(key);
    return true;
  }

 private:
  std::mutex mutex_;
  size_t max_ = HYFetchManifest::kDefaultMaxFetches;
  std::unordered_set<std::string> counted_;
  bool logged_ = false;
};

// One tree fetch's shared parts, handed down to every step.
struct Tree {
  rt::Ref<ns::Dictionary> map;
  rt::Ref<TreeState> state;
  std::shared_ptr<CallBudget> budget;
  rt::Ref<HYURI> baseUri;
  HYFetchManifest::Block block;
};

// Whether the fetch of a key starts: not in flight or arrived for the map,
// and within the call's budget.
bool startFetch(const Tree& tree, const std::string& key) {
  // The map's state is checked first; if the budget then refuses, the key is forgotten again, so
  // the refusal does not block another call that uses the same map.
  if (!tree.state->start(key)) return false;
  if (tree.budget->admit(key)) return true;
  tree.state->forget(key);
  return false;
}

std::string absoluteText(const rt::Ref<HYURI>& uri) {
  // Gives an empty string for a nil URI or one without a URL.
  rt::Ref<net::URL> url = uri ? uri->URL() : nullptr;
  return url ? url->absoluteString() : std::string();
}

// The text before the last "/" ("" when there is none).
std::string beforeLastSlash(const std::string& text) {
  size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

void serverTree(const rt::Ref<HYURI>& uri, const std::shared_ptr<Tree>& tree, const std::string& relativePath,
                int depth);
void localTree(const rt::Ref<HYURI>& uri, const std::shared_ptr<Tree>& tree, const std::string& relativePath,
               int depth);

// A GET whose completion hears the body and status, or a failure.
void download(const rt::Ref<net::URL>& url, std::function<void(const rt::Ref<ns::Data>&, int64_t)> answered,
              std::function<void()> failed) {
  auto task = HYFetchManifest::session()->dataTaskWithURL(
      url, [answered = std::move(answered), failed = std::move(failed)](const rt::Ref<ns::Data>& data,
                                                                         const rt::Ref<net::URLResponse>& response,
                                                                         const rt::Ref<ns::Error>& error) {
        // A transport error or a missing response goes to failed. Every HTTP status, 404 included,
        // goes to answered; a non-HTTP response reports status 0, and nil data is replaced by
        // empty data, so the body is never nil.
        if (error || !response) {
          if (failed) failed();
          return;
        }
        auto http = ns::as<net::HTTPURLResponse>(response);
        if (answered) answered(data ? data : ns::Data::make({}), http ? http->statusCode() : 0);
      });
  task->resume();
}

// The manifest of an answer's body, whatever its status, with its place in
// the tree; nil for a body that is no UTF-8 text.
rt::Ref<HYManifestObject> manifestOfAnswer(const rt::Ref<ns::Data>& body, const rt::Ref<HYURI>& baseUri,
                                           const std::string& relativePath) {
  // The status is not checked, so an error page whose body parses still becomes a manifest.
  rt::Ref<HYManifestObject> m = std::make_shared<HYManifestParser>()->parserData(body->bytes());
  if (m) {
    m->mBaseUri = baseUri;
    m->mRelativePath = ns::str(relativePath);
  }
  return m;
}

// Runs on the session's queue once a manifest of a server tree has arrived.
void serverTreeStep(const rt::Ref<HYManifestObject>& m, const rt::Ref<HYURI>& uri, const std::shared_ptr<Tree>& tree,
                    const std::string& relativePath, int depth) {
  std::string own = absoluteText(uri);
  std::string directory = beforeLastSlash(own);
  // The directory has no trailing slash and none is inserted here, so the relative path is
  // appended to it exactly as it stands.
  if (!m->mDownloadUrl && m->mDekRelativePath) m->mDownloadUrl = ns::str(directory + m->mDekRelativePath->utf8());
  // The map is keyed by the manifest's absolute URL text. The block runs after the map is set,
  // once for each manifest that arrives, on the session's queue.
  tree->map->setObject(m, own);
  if (tree->block) tree->block(m);
  // The root is depth 0 and each child is one deeper; a manifest at kMaxTreeDepth is still
  // recorded and reported, but its children are not fetched.
  if (!m->mSubManifests || depth >= HYFetchManifest::kMaxTreeDepth) return;
  // For a root with relative path "/root.json", the directory is "" and a child entry "sub/a.json"
  // gets "/sub/a.json".
  std::string relativeDirectory = beforeLastSlash(relativePath);
  for (const rt::Id& item : m->mSubManifests->items()) {
    auto entry = HYFetchManifest::subManifestEntry(ns::describe(item));
    if (!entry) continue;
    // The child URL is the parent's directory plus "/" plus the cleaned, still-encoded entry.
    rt::Ref<HYURI> sub = HYURI::parse(directory + "/" + *entry);
    if (!sub) continue;
    serverTree(sub, tree, relativeDirectory + "/" + *entry, depth + 1);
  }
}

void serverTree(const rt::Ref<HYURI>& uri, const std::shared_ptr<Tree>& tree, const std::string& relativePath,
                int depth) {
  // Without a URL there is no key, so nothing is counted or fetched.
  if (!uri || !uri->URL()) return;
  std::string key = absoluteText(uri);
  if (!startFetch(*tree, key)) return;
  download(
      uri->URL(),
      [uri, tree, relativePath, depth, key](const rt::Ref<ns::Data>& body, int64_t) {
        // A body the parser rejects and a transport failure both forget the key in the map's
        // state; the call's budget still counts it.
        if (auto m = manifestOfAnswer(body, tree->baseUri, relativePath)) {
          serverTreeStep(m, uri, tree, relativePath, depth);
        } else {
          tree->state->forget(key);
        }
      },
      [tree, key] { tree->state->forget(key); });
}

// Runs on the main queue after a local read of a tree.
void localTreeStep(const rt::Ref<HYManifestObject>& m, const rt::Ref<HYURI>& uri, const std::shared_ptr<Tree>& tree,
                   const std::string& relativePath, int depth) {
  // Keyed by the decoded file path, the same key localTree used to start the fetch.
  tree->map->setObject(m, HYFetchManifest::toLocalManifestPath(uri));
  if (tree->block) tree->block(m);
  if (!m->mSubManifests || depth >= HYFetchManifest::kMaxTreeDepth) return;
  std::string relativeDirectory = beforeLastSlash(relativePath);
  // mDestDir ends with "/" (see fetchOneLocalManifest), so the entry is appended directly; when it
  // is absent, the entry alone is parsed.
  std::string destination = m->mDestDir ? m->mDestDir->utf8() : std::string();
  for (const rt::Id& item : m->mSubManifests->items()) {
    auto entry = HYFetchManifest::subManifestEntry(ns::describe(item));
    if (!entry) continue;
    rt::Ref<HYURI> sub = HYURI::parse(destination + *entry);
    if (!sub) continue;  // e.g. a blank in a directory name
    localTree(sub, tree, relativeDirectory + "/" + *entry, depth + 1);
  }
}

void localTree(const rt::Ref<HYURI>& uri, const std::shared_ptr<Tree>& tree, const std::string& relativePath,
               int depth) {
  if (!uri) return;
  std::string key = HYFetchManifest::toLocalManifestPath(uri);
  if (!startFetch(*tree, key)) return;
  // The read itself runs on a global queue, and this completion runs through HYTaskQueue's
  // foreground.
  HYFetchManifest::fetchOneLocalManifest(uri, tree->baseUri, relativePath,
                                         [uri, tree, relativePath, depth, key](const auto& m) {
                                           if (m) {
                                             localTreeStep(m, uri, tree, relativePath, depth);
                                           } else {
                                             tree->state->forget(key);
                                           }
                                         });
}

std::shared_ptr<Tree> newTree(const rt::Ref<ns::Dictionary>& map, const rt::Ref<HYURI>& baseUri,
                              HYFetchManifest::Block block) {
  // For a nil map, nothing is fetched and the block is never called.
  if (!map) return nullptr;
  // The TreeState is shared by every call on this map, while the budget is new for each top-level
  // call.
  return std::make_shared<Tree>(Tree{map, treeStateOf(map), std::make_shared<CallBudget>(), baseUri, std::move(block)});
}

}  // namespace

rt::Ref<net::URLSession> HYFetchManifest::session() {
  static std::once_flag once;
  static rt::Ref<net::URLSession>* shared = nullptr;
  // The session is created exactly once, even under concurrent first calls. The heap-held
  // reference is never deleted, so it outlives static destruction.
  std::call_once(once, [] { shared = new rt::Ref<net::URLSession>(net::URLSession::session()); });
  return *shared;
}

void HYFetchManifest::fetchData(const rt::Ref<net::URL>& url, DataBlock finishedBlock) {
  if (!url) return;
  // No failure handler is passed, so on a transport failure the finished block is never called.
  download(url, std::move(finishedBlock), nullptr);
}

std::optional<std::pair<rt::Ref<HYURI>, std::string>> HYFetchManifest::splitManifestURI(const rt::Ref<HYURI>& uri) {
  std::string text = absoluteText(uri);
  size_t slash = text.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return std::make_pair(HYURI::parse(text.substr(0, slash)), text.substr(slash));
}

void HYFetchManifest::fetchOneServerManifest(const rt::Ref<HYURI>& uri, Block block) {
  auto parts = splitManifestURI(uri);
  if (!parts) return;
  fetchOneServerManifest(uri, parts->first, parts->second, std::move(block));
}

void HYFetchManifest::fetchOneServerManifest(const rt::Ref<HYURI>& uri, const rt::Ref<HYURI>& baseUri,
                                             const std::string& relativePath, Block block) {
  if (!uri) return;
  // The block receives nil when the body does not parse, but it is not called at all on a
  // transport failure.
  fetchData(uri->URL(), [baseUri, relativePath, block = std::move(block)](const rt::Ref<ns::Data>& body, int64_t) {
    rt::Ref<HYManifestObject> m = manifestOfAnswer(body, baseUri, relativePath);
    if (block) block(m);
  });
}

void HYFetchManifest::fetchServerManifests(const rt::Ref<HYURI>& root, Block block) {
  // A fresh map each time, so separate calls share no record of what was fetched.
  fetchServerManifests(root, ns::Dictionary::make(), std::move(block));
}

void HYFetchManifest::fetchServerManifests(const rt::Ref<HYURI>& root, const rt::Ref<ns::Dictionary>& outManifests,
                                           Block block) {
  auto parts = splitManifestURI(root);
  if (!parts) return;
  fetchServerManifests(root, outManifests, parts->first, parts->second, std::move(block));
}

void HYFetchManifest::fetchServerManifests(const rt::Ref<HYURI>& uri, const rt::Ref<ns::Dictionary>& outManifests,
                                           const rt::Ref<HYURI>& baseUri, const std::string& relativePath,
                                           Block block) {
  if (auto tree = newTree(outManifests, baseUri, std::move(block))) serverTree(uri, tree, relativePath, 0);
}

std::string HYFetchManifest::toLocalManifestPath(const rt::Ref<HYURI>& uri) {
  rt::Ref<net::URL> url = uri ? uri->URL() : nullptr;
  if (!url) return "";
  rt::Ref<net::URL> absolute = url->absoluteURL();
  std::string raw = absolute ? absolute->path().value_or("") : url->path().value_or("");
  // The path is percent-decoded; when the path is missing or decoding fails, the result is "".
  return net::removePercentEscapes(raw).value_or("");
}

rt::Ref<HYManifestObject> HYFetchManifest::fetchOneLocalManifest(const rt::Ref<HYURI>& uri) {
  auto parts = splitManifestURI(uri);
  if (!parts) return nullptr;
  return fetchOneLocalManifest(uri, parts->first, parts->second);
}

rt::Ref<HYManifestObject> HYFetchManifest::fetchOneLocalManifest(const rt::Ref<HYURI>& uri,
                                                                 const rt::Ref<HYURI>& baseUri,
                                                                 const std::string& relativePath) {
  if (!uri) return nullptr;
  std::string path = toLocalManifestPath(uri);
  // A missing file gives nil before any read is attempted.
  if (!HYFileManager::exists(path)) return nullptr;
  rt::Ref<ns::Data> bytes = HYFileManager::readFileAsData(path);
  if (!bytes) return nullptr;
  rt::Ref<HYManifestObject> m = std::make_shared<HYManifestParser>()->parserData(bytes->bytes());
  if (!m) return nullptr;
  size_t slash = path.rfind('/');
  // The directory keeps its trailing slash, so "/d/m.json" gives "/d/"; a path with no slash gives
  // "".
  m->mDestDir = ns::str(slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
  m->mBaseUri = baseUri;
  m->mRelativePath = ns::str(relativePath);
  return m;
}

void HYFetchManifest::fetchOneLocalManifest(const rt::Ref<HYURI>& uri, Block block) {
  auto parts = splitManifestURI(uri);
  if (!parts) return;
  fetchOneLocalManifest(uri, parts->first, parts->second, std::move(block));
}

void HYFetchManifest::fetchOneLocalManifest(const rt::Ref<HYURI>& uri, const rt::Ref<HYURI>& baseUri,
                                            const std::string& relativePath, Block block) {
  // The blocking read runs on the high-priority global queue; the block receives the result, nil
  // on any failure, through the foreground queue.
  dispatch::Queue::global(dispatch::Priority::High)->async([uri, baseUri, relativePath, block = std::move(block)] {
    rt::Ref<HYManifestObject> m = fetchOneLocalManifest(uri, baseUri, relativePath);
    HYTaskQueue::sharedInstance()->foreground([m, block] {
      if (block) block(m);
    });
  });
}

void HYFetchManifest::fetchLocalManifests(const rt::Ref<HYURI>& root, Block block) {
  fetchLocalManifests(root, ns::Dictionary::make(), std::move(block));
}

void HYFetchManifest::fetchLocalManifests(const rt::Ref<HYURI>& root, const rt::Ref<ns::Dictionary>& outManifests,
                                          Block block) {
  auto parts = splitManifestURI(root);
  if (!parts) return;
  fetchLocalManifests(root, outManifests, parts->first, parts->second, std::move(block));
}

void HYFetchManifest::fetchLocalManifests(const rt::Ref<HYURI>& uri, const rt::Ref<ns::Dictionary>& outManifests,
                                          const rt::Ref<HYURI>& baseUri, const std::string& relativePath,
                                          Block block) {
  // The same tree walk as the server variant, but keyed by local path and stepping through
  // localTree.
  if (auto tree = newTree(outManifests, baseUri, std::move(block))) localTree(uri, tree, relativePath, 0);
}

std::optional<std::string> HYFetchManifest::subManifestEntry(std::string_view entry) {
  // Every "./" of the entry as given is removed, in one pass from the left.
  std::string cleaned;
  cleaned.reserve(entry.size());
  // For example, "./a/./b.json" becomes "a/b.json". Because matching is character by character,
  // "../x" becomes ".x": its second dot and slash form a "./".
  for (size_t i = 0; i < entry.size(); ++i) {
    if (entry.compare(i, 2, "./") == 0) {
      ++i;
      continue;
    }
    cleaned.push_back(entry[i]);
  }
  if (cleaned.empty()) return std::nullopt;
  // The path that will be read is the decoded one: "%2e%2e/" must not pass
  // where "../" would not.
  std::optional<std::string> decoded = net::removePercentEscapes(cleaned);
  if (!decoded || decoded->empty()) return std::nullopt;
  // The decoded text is split at every "/"; any segment exactly "..", including one at the end
  // such as in "a/..", rejects the entry.
  size_t start = 0;
  while (true) {
    size_t slash = decoded->find('/', start);
    std::string_view segment = std::string_view(*decoded).substr(start, slash == std::string::npos ? std::string::npos
                                                                                                   : slash - start);
    if (segment == "..") return std::nullopt;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // The cleaned text is returned still percent-encoded, not decoded.
  return cleaned;
}
