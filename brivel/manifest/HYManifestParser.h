// Reads one manifest text into an HYManifestObject.
//
// The format, as read: UTF-8 lines separated by line feeds (a carriage
// return stays part of its line). Every blank (U+0020) is removed from a
// line, an empty line is skipped and the rest is lower-cased. "cachemanifest"
// opens the header; "cache:", "network:" and "fallback:" open their sections;
// a line beginning with "#" is a comment, and "#key:value" sets a setting
// ("version", "requiredversion", "list", "extra", "dek") without changing the
// section. Other lines are entries; only CACHE entries are taken.
//
// A parser reads one manifest: parsing again adds to the same object. Each
// entry is checked against the extras and the sub-manifests in time linear
// in its length, through indexes of the two lists, however long the lists
// are. An index answers only for the list it was made from as it was then
// (the same list object at the same mutation count): a list replaced or
// changed in place, by the parser or by anyone holding it, is indexed again
// at the next question.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "brivel/manifest/HYManifestObject.h"

class HYManifestParser : public rt::Object {
  RT_CLASS(HYManifestParser, rt::Object)
 public:
  HYManifestParser();

  // parserData: -- nil when the bytes are not valid UTF-8.
  rt::Ref<HYManifestObject> parserData(std::span<const uint8_t> bytes);
  // parser: -- keeps the text, reads its lines, answers the object.
  rt::Ref<HYManifestObject> parser(std::string_view text);
  void scanLine(const std::vector<std::string>& lines);
  // The comment text after its "#".
  void handleCommentLine(std::string_view comment);
  void handleCacheLine(const std::string& entry);

  // The entry contains one of the extras (an empty extra matches nothing).
  bool isInExtra(std::string_view entry) const;
  // One of the sub-manifests contains the directory text.
  bool isInSubManifest(std::string_view directory) const;
  std::optional<std::string> getCommentValueForKey(std::string_view key) const;
  const std::vector<std::string>& getCacheTokens() const { return m_cacheLines; }
  const std::string& getManifestContent() const { return m_manifestContent; }
  const rt::Ref<HYManifestObject>& manifestObject() const { return m_manifestObject; }

 private:
  std::vector<std::string> m_cacheLines;
  std::map<std::string, std::string, std::less<>> m_commentDictionary;
  std::string m_manifestContent;
  rt::Ref<HYManifestObject> m_manifestObject;
  // The texts of mCacheDirs, beside it, so that a new directory is checked
  // in constant time; rebuilt when the list is not the one it was made for
  // (another list, or one changed since by anyone but this parser).
  std::unordered_set<std::string> m_cacheDirSet;
  rt::Ref<ns::Array> m_cacheDirSetOf;
  uint64_t m_cacheDirSetMutations = 0;

 public:
  // An index of a list of texts, for the checks above; see the .cpp.
  class ListIndex;

 private:
  // The indexes of mExtras and mSubManifests, made when first needed after
  // the list changed (another list, or the same one changed in place).
  mutable std::shared_ptr<ListIndex> m_extrasIndex;
  mutable std::shared_ptr<ListIndex> m_subManifestsIndex;
};
