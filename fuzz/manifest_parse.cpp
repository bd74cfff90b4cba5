// The manifest reader on outside bytes: parsing, the object's dictionary,
// JSON and archive forms, and the reader's own promises about what it took.
#include <set>
#include <string>

#include "brivel/log/HYLogger.h"
#include "brivel/manifest/HYManifestParser.h"
#include "fuzz/fuzz_check.h"
#include "platform/foundation/keyed_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parser = std::make_shared<HYManifestParser>();
  // Parses the raw bytes; a null object means the input was refused, and nothing more is checked.
  rt::Ref<HYManifestObject> m = parser->parserData(std::span<const uint8_t>(data, size));
  if (!m) return 0;
  if (m->mCacheList) {
    // getCacheTokens is read after parserData, so it reflects this parse: the object's cache list
    // must hold one entry per token.
    FUZZ_CHECK(m->mCacheList->count() == parser->getCacheTokens().size(), "the object and the parser agree");
    for (const rt::Id& entry : m->mCacheList->items()) {
      std::string text = ns::describe(entry);
      // An entry whose described text is empty or holds a space aborts the run.
      FUZZ_CHECK(!text.empty() && text.find(' ') == std::string::npos, "entries are blank-free and not empty");
    }
  }
  if (m->mCacheDirs) {
    std::set<std::string> seen;
    // A repeated described text makes insert return false, so a duplicate directory aborts.
    for (const rt::Id& dir : m->mCacheDirs->items())
      FUZZ_CHECK(seen.insert(ns::describe(dir)).second, "directories are listed once");
  }
  (void)m->toString();
  (void)ns::KeyedArchiver::archivedDataWithRootObject(m);
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Set once, before any input runs: log lines are dropped.
  HYLogger::setOutputForTesting([](std::string_view) {});
  return 0;
}
