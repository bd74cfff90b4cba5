/*
 * Parses one manifest text into the parser's HYManifestObject. parser splits the text at line
 * feeds, and scanLine normalizes each line and tracks the current section. It hands comment lines
 * to handleCommentLine, which sets the version, lists and data paths, and hands CACHE lines to
 * handleCacheLine. handleCacheLine drops entries that hold an extra, records the rest, and
 * collects their distinct directories, skipping any a sub-manifest text contains. The two checks
 * go through ListIndex, which builds an Aho-Corasick automaton or a suffix automaton over a list
 * the first time the list is asked about.
 */
#include "brivel/manifest/HYManifestParser.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <optional>

#include "platform/net/escape.h"

RT_DEFINE_CLASS_PLAIN(HYManifestParser)

namespace {

enum class Section { None, Header, Cache, Network, Fallback };

// The root locale gives case mapping that does not depend on any language's rules.
std::string lowerCased(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Empty parts are kept: "a,,b" gives "a", "" and "b", a trailing separator gives a trailing "",
// and "" gives one empty part.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    parts.emplace_back(text.substr(start, at - start));
    start = at + 1;
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

rt::Ref<ns::Array> textArray(const std::vector<std::string>& parts) {
  std::vector<rt::Id> items;
  items.reserve(parts.size());
  for (const auto& p : parts) items.push_back(ns::str(p));
  return ns::Array::make(std::move(items));
}

// With listItemInText, the question is whether the text holds a non-empty item; otherwise it is
// whether an item holds the text. Items that are not texts are skipped.
bool anyContains(const rt::Ref<ns::Array>& list, std::string_view text, bool listItemInText) {
  if (!list) return false;
  for (const rt::Id& item : list->items()) {
    auto s = ns::as<ns::String>(item);
    if (!s) continue;
    if (listItemInText) {
      if (!s->utf8().empty() && text.find(s->utf8()) != std::string_view::npos) return true;
    } else if (s->utf8().find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// A state's transitions, by byte, in an edge list shared by all states: a
// few bytes per state, as most states have one or two.
struct Edges {
  struct Edge {
    uint32_t target;
    uint32_t next;  // the state's next edge, or kNone
    uint8_t byte;
  };
  static constexpr uint32_t kNone = UINT32_MAX;
  std::vector<Edge> edges;

  uint32_t find(uint32_t first, uint8_t byte) const {
    for (uint32_t e = first; e != kNone; e = edges[e].next)
      if (edges[e].byte == byte) return e;
    return kNone;
  }
  // The new edge is put at the head of the state's list, so find meets the newest edge first; the
  // order does not change what find answers.
  uint32_t add(uint32_t& first, uint8_t byte, uint32_t target) {
    edges.push_back(Edge{target, first, byte});
    first = static_cast<uint32_t>(edges.size() - 1);
    return first;
  }
};

}  // namespace

// The index of one list of texts (the list's items that are texts), for two
// questions, each answered in time linear in the text asked about:
// - whether a text holds one of the non-empty items (the extras): an
//   Aho-Corasick automaton of the items;
// - whether one of the items holds a text (the sub-manifests): a suffix
//   automaton of the items joined by a byte that none of them holds (a text
//   holding that byte is in none of them).
// Each is made on the first question, in time linear in the list's length.
class HYManifestParser::ListIndex {
 public:
  // Only the items that are texts are indexed, and the mutation count is taken now so that isFor
  // can tell whether the list has changed since.
  explicit ListIndex(const rt::Ref<ns::Array>& list) : list_(list), mutations_(list->mutationCount()) {
    for (const rt::Id& item : list->items())
      if (auto text = ns::as<ns::String>(item)) texts_.push_back(text);
  }
  // Texts do not change, so the list unchanged since is the same content.
  bool isFor(const rt::Ref<ns::Array>& list) const {
    return list == list_ && list && list->mutationCount() == mutations_;
  }

  // On a byte with no edge, the scan follows failure links toward the root; reaching a state
  // marked ends means some item ends at this byte. For example, with the item "tmp", the entry
  // "a/tmp/x" reaches the end state at "p" and answers true. With no non-empty item, the root has
  // no edges and the answer is false.
  bool holdsAnItem(std::string_view text) {
    if (!patternsMade_) makePatterns();
    uint32_t state = 0;
    for (unsigned char c : text) {
      uint32_t e = Edges::kNone;
      while ((e = pattern_.find(patternStates_[state].first, c)) == Edges::kNone && state != 0)
        state = patternStates_[state].fail;
      state = e == Edges::kNone ? 0 : pattern_.edges[e].target;
      if (patternStates_[state].ends) return true;
    }
    return false;
  }

  bool isInAnItem(std::string_view text) {
    if (texts_.empty()) return false;
    // The empty text lies inside any item, and there is at least one item.
    if (text.empty()) return true;
    if (!suffixesMade_) makeSuffixes();
    if (!separator_) return anyContains(list_, text, false);  // every byte in use: no index
    uint32_t state = 0;
    for (unsigned char c : text) {
      // The separator never occurs in an item, so a path through it would join two items.
      if (c == *separator_) return false;
      uint32_t e = suffix_.find(suffixStates_[state].first, c);
      if (e == Edges::kNone) return false;
      state = suffix_.edges[e].target;
    }
    return true;
  }

 private:
  struct PatternState {
    uint32_t first = Edges::kNone;
    uint32_t fail = 0;
    bool ends = false;  // an item ends here, or at a state its failure chain reaches
  };
  struct SuffixState {
    uint32_t first = Edges::kNone;
    uint32_t link = UINT32_MAX;
    uint32_t length = 0;
  };

  void makePatterns() {
    patternsMade_ = true;
    size_t bytes = 0;
    for (const auto& text : texts_) bytes += text->utf8().size();
    // A trie has at most one state per byte plus the root, and one edge per non-root state.
    patternStates_.reserve(bytes + 1);
    pattern_.edges.reserve(bytes);
    patternStates_.emplace_back();
    for (const auto& text : texts_) {
      const std::string& item = text->utf8();
      // Marking the root as an end would make every entry match.
      if (item.empty()) continue;  // an empty extra matches nothing
      uint32_t state = 0;
      for (unsigned char c : item) {
        uint32_t e = pattern_.find(patternStates_[state].first, c);
        if (e == Edges::kNone) {
          patternStates_.emplace_back();
          e = pattern_.add(patternStates_[state].first, c, static_cast<uint32_t>(patternStates_.size() - 1));
        }
        state = pattern_.edges[e].target;
      }
      // Ends are propagated to descendants below, once the failure links are known.
      patternStates_[state].ends = true;
    }
    // Failure links, breadth first.
    std::vector<uint32_t> queue;
    // The root's children keep a failure link of 0, the root, and start the breadth-first walk.
    for (uint32_t e = patternStates_[0].first; e != Edges::kNone; e = pattern_.edges[e].next)
      queue.push_back(pattern_.edges[e].target);
    for (size_t head = 0; head < queue.size(); ++head) {
      const uint32_t state = queue[head];
      for (uint32_t e = patternStates_[state].first; e != Edges::kNone; e = pattern_.edges[e].next) {
        const uint32_t child = pattern_.edges[e].target;
        const uint8_t c = pattern_.edges[e].byte;
        uint32_t fail = patternStates_[state].fail, found = Edges::kNone;
        // The walk looks for the longest proper suffix of the child's text that the trie also
        // holds.
        while ((found = pattern_.find(patternStates_[fail].first, c)) == Edges::kNone && fail != 0)
          fail = patternStates_[fail].fail;
        uint32_t target = found == Edges::kNone ? 0 : pattern_.edges[found].target;
        patternStates_[child].fail = target == child ? 0 : target;
        // Breadth-first order means the failure target's ends is already final. With the items
        // "abc" and "b", the state "ab" fails to "b", so it ends, and "xab" matches at its "b".
        patternStates_[child].ends = patternStates_[child].ends || patternStates_[patternStates_[child].fail].ends;
        queue.push_back(child);
      }
    }
  }

  void makeSuffixes() {
    suffixesMade_ = true;
    bool used[256] = {};
    for (const auto& text : texts_)
      for (unsigned char c : text->utf8()) used[c] = true;
    // The separator is the smallest byte that no item uses.
    for (int c = 0; c < 256 && !separator_; ++c)
      if (!used[c]) separator_ = static_cast<uint8_t>(c);
    // If all 256 byte values are used, there is no separator and isInAnItem falls back to a linear
    // search.
    if (!separator_) return;
    // At most two states and three transitions per byte: room for them at
    // once, not piece by piece.
    size_t bytes = texts_.size();
    for (const auto& text : texts_) bytes += text->utf8().size();
    suffixStates_.reserve(2 * bytes + 1);
    suffix_.edges.reserve(3 * bytes);
    suffixStates_.emplace_back();
    uint32_t last = 0;
    bool first = true;
    for (const auto& text : texts_) {
      // A separator goes between items only, never before the first one.
      if (!first) last = extend(last, *separator_);
      first = false;
      for (unsigned char c : text->utf8()) last = extend(last, c);
    }
  }

  // The suffix automaton's step: the text so far followed by `c`.
  uint32_t extend(uint32_t last, uint8_t c) {
    const auto current = static_cast<uint32_t>(suffixStates_.size());
    // The link starts at 0, the root. That is kept when the walk below runs past the root, whose
    // link is UINT32_MAX.
    suffixStates_.push_back(SuffixState{Edges::kNone, 0, suffixStates_[last].length + 1});
    uint32_t p = last;
    // Each suffix of the old text that has no move on c gains one to the new state.
    while (p != UINT32_MAX && suffix_.find(suffixStates_[p].first, c) == Edges::kNone) {
      suffix_.add(suffixStates_[p].first, c, current);
      p = suffixStates_[p].link;
    }
    if (p == UINT32_MAX) return current;
    const uint32_t q = suffix_.edges[suffix_.find(suffixStates_[p].first, c)].target;
    // If q directly extends p, the new state's suffix link is q itself.
    if (suffixStates_[p].length + 1 == suffixStates_[q].length) {
      suffixStates_[current].link = q;
      return current;
    }
    // Otherwise q is split. A clone with p's length plus one takes q's link and moves, and the
    // ancestors whose c-move led to q are redirected to it. Example: building "abb", the third
    // byte clones the state for "ab" into one for "b" of length 1, and the root's "b" move then
    // points to the clone.
    const auto clone = static_cast<uint32_t>(suffixStates_.size());
    suffixStates_.push_back(SuffixState{Edges::kNone, suffixStates_[q].link, suffixStates_[p].length + 1});
    // Copying through add reverses the order of the edges in the clone's list, which find does not
    // depend on.
    for (uint32_t e = suffixStates_[q].first; e != Edges::kNone; e = suffix_.edges[e].next)
      suffix_.add(suffixStates_[clone].first, suffix_.edges[e].byte, suffix_.edges[e].target);
    for (; p != UINT32_MAX; p = suffixStates_[p].link) {
      uint32_t e = suffix_.find(suffixStates_[p].first, c);
      if (e == Edges::kNone || suffix_.edges[e].target != q) break;
      suffix_.edges[e].target = clone;
    }
    suffixStates_[q].link = clone;
    suffixStates_[current].link = clone;
    return current;
  }

  rt::Ref<ns::Array> list_;
  uint64_t mutations_ = 0;
  std::vector<rt::Ref<ns::String>> texts_;
  bool patternsMade_ = false;
  Edges pattern_;
  std::vector<PatternState> patternStates_;
  bool suffixesMade_ = false;
  std::optional<uint8_t> separator_;
  Edges suffix_;
  std::vector<SuffixState> suffixStates_;
};

// Each parser fills its own new object.
HYManifestParser::HYManifestParser() : m_manifestObject(std::make_shared<HYManifestObject>()) {}

rt::Ref<HYManifestObject> HYManifestParser::parserData(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Bytes that are not UTF-8 return nil before anything is stored, so the parser is left as it
  // was.
  if (!net::isValidUtf8(text)) return nullptr;
  return parser(text);
}

rt::Ref<HYManifestObject> HYManifestParser::parser(std::string_view text) {
  // Only the latest text is kept, while the settings and entries build up in the same object.
  m_manifestContent = std::string(text);
  scanLine(split(text, '\n'));
  return m_manifestObject;
}

void HYManifestParser::scanLine(const std::vector<std::string>& lines) {
  // The section starts anew at each call, so entries before a "cache:" line are not taken.
  Section section = Section::None;
  for (const std::string& raw : lines) {
    std::string squeezed;
    squeezed.reserve(raw.size());
    // Only U+0020 is removed; tabs stay. For example, "CACHE MANIFEST" becomes "cachemanifest".
    for (char c : raw)
      if (c != ' ') squeezed.push_back(c);
    // Skipping empty lines also keeps line[0] below in range.
    if (squeezed.empty()) continue;
    std::string line = lowerCased(squeezed);
    if (line == "cachemanifest") {
      section = Section::Header;
    } else if (line[0] == '#') {
      handleCommentLine(std::string_view(line).substr(1));
    } else if (line == "network:") {
      section = Section::Network;
    } else if (line == "cache:") {
      section = Section::Cache;
    } else if (line == "fallback:") {
      section = Section::Fallback;
    } else if (section == Section::Cache) {
      handleCacheLine(line);
    }
  }
}

void HYManifestParser::handleCommentLine(std::string_view comment) {
  size_t colon = comment.find(':');
  if (colon == std::string_view::npos) return;
  std::string key(comment.substr(0, colon));
  std::string value(comment.substr(colon + 1));
  // A later line with the same key replaces the earlier value.
  m_commentDictionary[key] = value;
  HYManifestObject& m = *m_manifestObject;
  if (key == "version") {
    m.mVersion = ns::str(value);
  } else if (key == "requiredversion") {
    m.mRequiredVersion = ns::str(value);
  } else if (key == "list") {
    // Empty parts from ",," or a trailing comma stay in the list as empty texts.
    m.mSubManifests = textArray(split(value, ','));
  } else if (key == "extra") {
    m.mExtras = textArray(split(value, ','));
  } else if (key == "dek") {
    rt::Ref<HYURI> uri = HYURI::parse(value);
    if (!uri) {
      m.mDekRelativePath = nullptr;
    } else if (uri->components()->scheme()) {
      // An absolute dek with a host sets only the download URL, and the relative path is left as
      // it was.
      if (uri->components()->host()) m.mDownloadUrl = ns::str(value);
    } else {
      // No decoded path (none at all, or escapes that are no UTF-8) is no
      // data path: "/" would name the manifest's own directory.
      std::optional<std::string> path = uri->components()->path();
      // A relative path gets a leading "/", so "data/x" becomes "/data/x".
      if (path && (path->empty() || (*path)[0] != '/')) *path = "/" + *path;
      m.mDekRelativePath = path ? ns::str(*path) : nullptr;
    }
  }
}

void HYManifestParser::handleCacheLine(const std::string& entry) {
  // An entry holding an extra is neither listed nor counted for its directory.
  if (isInExtra(entry)) return;
  HYManifestObject& m = *m_manifestObject;
  if (!m.mCacheList) m.mCacheList = ns::Array::make();
  m.mCacheList->addObject(ns::str(entry));
  m_cacheLines.push_back(entry);
  size_t slash = entry.rfind('/');
  // The directory runs through the last "/": "img/a.png" gives "img/", while "a.png" and "/x" give
  // "/".
  std::string directory = slash == std::string::npos ? "/" : entry.substr(0, slash + 1);
  if (!m.mCacheDirs) m.mCacheDirs = ns::Array::make();
  // The set is rebuilt when mCacheDirs is another object, or when it has changed since this parser
  // last recorded it.
  if (m.mCacheDirs != m_cacheDirSetOf || m.mCacheDirs->mutationCount() != m_cacheDirSetMutations) {
    m_cacheDirSet.clear();
    for (const rt::Id& item : m.mCacheDirs->items())
      if (auto text = ns::textOf(item)) m_cacheDirSet.insert(*text);
    m_cacheDirSetOf = m.mCacheDirs;
  }
  // "/" is added regardless of the sub-manifests. Another directory is left out when a
  // sub-manifest text holds it; for example, "img/" is left out when the list has
  // "img/sub.manifest".
  if (!m_cacheDirSet.contains(directory) && (directory == "/" || !isInSubManifest(directory))) {
    m.mCacheDirs->addObject(ns::str(directory));
    m_cacheDirSet.insert(directory);
  }
  // Recording the count after this parser's own addition keeps that change from forcing a rebuild.
  m_cacheDirSetMutations = m.mCacheDirs->mutationCount();
}

namespace {
// The index of `list`, made again when the list is another or has changed
// since; nil for no list.
HYManifestParser::ListIndex* indexOf(std::shared_ptr<HYManifestParser::ListIndex>& index,
                                     const rt::Ref<ns::Array>& list) {
  if (!list) return nullptr;
  // A new index drops the old one and whatever automata it had built.
  if (!index || !index->isFor(list)) index = std::make_shared<HYManifestParser::ListIndex>(list);
  return index.get();
}
}  // namespace

bool HYManifestParser::isInExtra(std::string_view entry) const {
  // The method is const, but it may rebuild the index held in a mutable member.
  auto* index = indexOf(m_extrasIndex, m_manifestObject->mExtras);
  return index && index->holdsAnItem(entry);
}

bool HYManifestParser::isInSubManifest(std::string_view directory) const {
  auto* index = indexOf(m_subManifestsIndex, m_manifestObject->mSubManifests);
  return index && index->isInAnItem(directory);
}

std::optional<std::string> HYManifestParser::getCommentValueForKey(std::string_view key) const {
  // Keys are stored lower-cased and without blanks, so they must be asked for in that form.
  auto it = m_commentDictionary.find(key);
  if (it == m_commentDictionary.end()) return std::nullopt;
  return it->second;
}
