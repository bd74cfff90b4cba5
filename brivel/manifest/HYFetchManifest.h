// Gets manifests from a server or from local files and parses them: one at a
// time, or a whole tree by following each manifest's list of sub-manifests.
// Every manifest learns where it sits: the tree's base URI, its path relative
// to that base, and the URL of its data file (server) or its directory
// (local). Nothing is compared or downloaded beyond the manifests.
//
// Server manifests come through one process-wide download session; their
// completions, tree steps and callbacks run on the session's serial queue.
// Local reads run on the global high-priority queue and report on the main
// queue. A tree fetch collects its manifests in an `outManifests` map (URL
// text or file path -> manifest), touched only on that one queue.
//
// A tree stays inside itself and ends: a sub-manifest entry whose decoded
// path holds a ".." segment is refused (one that begins with "/" is joined to
// its directory like any other, so it stays below it), an empty entry is
// skipped, the tree is at most kMaxTreeDepth manifests deep, and one
// top-level call fetches each URL or path at most once, whatever came of it,
// and starts at most the setting "manifest.maxFetches" fetches (1000), the
// failed ones counted too: at that number no new fetch starts, those in
// flight still report, and one log line says so. A manifest in flight for
// the map, or arrived, is not fetched again; one that failed (no answer, no
// manifest) is forgotten, so a later call with the same map fetches it
// again. An answer's body is parsed whatever its HTTP status. A manifest
// without a data-file setting has no download URL.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "brivel/manifest/HYManifestObject.h"
#include "platform/net/url_session.h"

class HYFetchManifest : public rt::Object {
  RT_CLASS(HYFetchManifest, rt::Object)
 public:
  using Block = std::function<void(const rt::Ref<HYManifestObject>& manifest)>;
  // The body of an answer and its HTTP status (0 for an answer that is not
  // HTTP).
  using DataBlock = std::function<void(const rt::Ref<ns::Data>& body, int64_t status)>;

  // Sub-manifest levels below the root that a tree fetch follows.
  static constexpr int kMaxTreeDepth = 32;
  // The setting that bounds the fetches of one tree fetch, and its default.
  static constexpr const char* kMaxFetchesSetting = "manifest.maxFetches";
  static constexpr size_t kDefaultMaxFetches = 1000;

  // The shared download session, made once on first use.
  static rt::Ref<net::URLSession> session();

  // A GET of the URL on the shared session; the completion receives the body
  // of any answer, and is not called when the transfer fails.
  static void fetchData(const rt::Ref<net::URL>& url, DataBlock finishedBlock);

  // The URI split at the last "/" of its absolute text: the base URI before
  // it, and the relative path from it on. nullopt when the text has no "/".
  static std::optional<std::pair<rt::Ref<HYURI>, std::string>> splitManifestURI(const rt::Ref<HYURI>& uri);

  // One server manifest; the completion receives it (the body of any
  // answer, whatever its status), or nil when the body is no UTF-8 text.
  // Nothing for a nil or unsplittable URI; no completion when the transfer
  // fails.
  static void fetchOneServerManifest(const rt::Ref<HYURI>& uri, Block block);
  static void fetchOneServerManifest(const rt::Ref<HYURI>& uri, const rt::Ref<HYURI>& baseUri,
                                     const std::string& relativePath, Block block);
  // A server tree: the callback receives every manifest that arrives and
  // parses, a parent before its children.
  static void fetchServerManifests(const rt::Ref<HYURI>& root, Block block);
  static void fetchServerManifests(const rt::Ref<HYURI>& root, const rt::Ref<ns::Dictionary>& outManifests,
                                   Block block);
  static void fetchServerManifests(const rt::Ref<HYURI>& uri, const rt::Ref<ns::Dictionary>& outManifests,
                                   const rt::Ref<HYURI>& baseUri, const std::string& relativePath, Block block);

  // The file path of the URI: the decoded path of its URL ("" when it has
  // none).
  static std::string toLocalManifestPath(const rt::Ref<HYURI>& uri);
  // One local manifest, read at once through the file facade (so a path
  // outside its base directories is one inside Documents); nil when it is
  // missing or no manifest.
  static rt::Ref<HYManifestObject> fetchOneLocalManifest(const rt::Ref<HYURI>& uri);
  static rt::Ref<HYManifestObject> fetchOneLocalManifest(const rt::Ref<HYURI>& uri, const rt::Ref<HYURI>& baseUri,
                                                         const std::string& relativePath);
  // The same read on the global high-priority queue; the completion runs on
  // the main queue.
  static void fetchOneLocalManifest(const rt::Ref<HYURI>& uri, Block block);
  static void fetchOneLocalManifest(const rt::Ref<HYURI>& uri, const rt::Ref<HYURI>& baseUri,
                                    const std::string& relativePath, Block block);
  // A local tree; the callback runs on the main queue for every manifest
  // read, a parent before its children.
  static void fetchLocalManifests(const rt::Ref<HYURI>& root, Block block);
  static void fetchLocalManifests(const rt::Ref<HYURI>& root, const rt::Ref<ns::Dictionary>& outManifests,
                                  Block block);
  static void fetchLocalManifests(const rt::Ref<HYURI>& uri, const rt::Ref<ns::Dictionary>& outManifests,
                                  const rt::Ref<HYURI>& baseUri, const std::string& relativePath, Block block);

  // The sub-manifest path that an entry of a manifest's list stands for:
  // every "./" removed; nullopt for an empty entry or one whose decoded path
  // holds a ".." segment.
  static std::optional<std::string> subManifestEntry(std::string_view entry);
};
