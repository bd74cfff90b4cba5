#include "brivel/manifest/HYManifestParser.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/net/escape.h"

RT_DEFINE_CLASS_PLAIN(HYManifestParser)

namespace {

enum class Section { None, Header, Cache, Network, Fallback };

std::string lowerCased(const std::string& text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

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

}  // namespace

HYManifestParser::HYManifestParser() : m_manifestObject(std::make_shared<HYManifestObject>()) {}

rt::Ref<HYManifestObject> HYManifestParser::parserData(std::span<const uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!net::isValidUtf8(text)) return nullptr;
  return parser(text);
}

rt::Ref<HYManifestObject> HYManifestParser::parser(std::string_view text) {
  m_manifestContent = std::string(text);
  scanLine(split(text, '\n'));
  return m_manifestObject;
}

void HYManifestParser::scanLine(const std::vector<std::string>& lines) {
  Section section = Section::None;
  for (const std::string& raw : lines) {
    std::string squeezed;
    squeezed.reserve(raw.size());
    for (char c : raw)
      if (c != ' ') squeezed.push_back(c);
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
  m_commentDictionary[key] = value;
  HYManifestObject& m = *m_manifestObject;
  if (key == "version") {
    m.mVersion = ns::str(value);
  } else if (key == "requiredversion") {
    m.mRequiredVersion = ns::str(value);
  } else if (key == "list") {
    m.mSubManifests = textArray(split(value, ','));
  } else if (key == "extra") {
    m.mExtras = textArray(split(value, ','));
  } else if (key == "dek") {
    rt::Ref<HYURI> uri = HYURI::parse(value);
    if (!uri) {
      m.mDekRelativePath = nullptr;
    } else if (uri->components()->scheme()) {
      if (uri->components()->host()) m.mDownloadUrl = ns::str(value);
    } else {
      // No decoded path (none at all, or escapes that are no UTF-8) is no
      // data path: "/" would name the manifest's own directory.
      std::optional<std::string> path = uri->components()->path();
      if (path && (path->empty() || (*path)[0] != '/')) *path = "/" + *path;
      m.mDekRelativePath = path ? ns::str(*path) : nullptr;
    }
  }
}

void HYManifestParser::handleCacheLine(const std::string& entry) {
  if (isInExtra(entry)) return;
  HYManifestObject& m = *m_manifestObject;
  if (!m.mCacheList) m.mCacheList = ns::Array::make();
  m.mCacheList->addObject(ns::str(entry));
  m_cacheLines.push_back(entry);
  size_t slash = entry.rfind('/');
  std::string directory = slash == std::string::npos ? "/" : entry.substr(0, slash + 1);
  if (!m.mCacheDirs) m.mCacheDirs = ns::Array::make();
  if (m.mCacheDirs != m_cacheDirSetOf || m.mCacheDirs->count() != m_cacheDirSetCount) {
    m_cacheDirSet.clear();
    for (const rt::Id& item : m.mCacheDirs->items())
      if (auto text = ns::textOf(item)) m_cacheDirSet.insert(*text);
    m_cacheDirSetOf = m.mCacheDirs;
  }
  if (!m_cacheDirSet.contains(directory) && (directory == "/" || !isInSubManifest(directory))) {
    m.mCacheDirs->addObject(ns::str(directory));
    m_cacheDirSet.insert(directory);
  }
  m_cacheDirSetCount = m.mCacheDirs->count();
}

bool HYManifestParser::isInExtra(std::string_view entry) const {
  return anyContains(m_manifestObject->mExtras, entry, true);
}

bool HYManifestParser::isInSubManifest(std::string_view directory) const {
  return anyContains(m_manifestObject->mSubManifests, directory, false);
}

std::optional<std::string> HYManifestParser::getCommentValueForKey(std::string_view key) const {
  auto it = m_commentDictionary.find(key);
  if (it == m_commentDictionary.end()) return std::nullopt;
  return it->second;
}
