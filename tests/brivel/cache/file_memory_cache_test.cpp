// The file cache (one archived file per key, stable names, atomic writes)
// and the memory cache (limit and eviction order).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "brivel/cache/HYFileCache.h"
#include "brivel/cache/HYMemoryCache.h"
#include "brivel/coding/HYStringExtension.h"
#include "tests/support/log_capture.h"

namespace {

// Fixture on a temporary home with log capture; dataCache is the default file-cache directory
// under that home, written without a trailing slash, while user and set directories below carry
// one.
class FileCacheTest : public TempHomeLogTest {
 protected:
  std::string dataCache() const { return home + "/Library/Private Documents/Data Cache"; }
};

// The value mixes non-ASCII text and a number, so a round trip through a second instance checks
// that both survive archiving, not just an in-memory copy.
TEST_F(FileCacheTest, ValuesSurviveANewInstanceUnderStableNames) {
  auto value = ns::dict({{"name", ns::str("中文")}, {"n", ns::num(3)}});
  {
    HYFileCache cache;
    cache.setCache("profile", value);
    EXPECT_TRUE(cache.hasCached("profile"));
  }
  // The first instance is gone once its scope closes, so this one can only answer from the file on
  // disk.
  HYFileCache again;  // as after a restart
  // The name is the key's FNV-1a hash in decimal, the same in every run.
  EXPECT_EQ(again.cacheFileNameWithKey("profile"), dataCache() + "/" + HYExtension::hashString("profile"));
  EXPECT_TRUE(exists(dataCache() + "/" + HYExtension::hashString("profile")));
  auto back = again.getCache("profile");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEqual(value.get()));

  // After a delete, neither hasCached nor getCache may see the key.
  again.deleteCache("profile");
  EXPECT_FALSE(again.hasCached("profile"));
  EXPECT_FALSE(again.getCache("profile"));
  // The value stored here is the one the nil save must remove.
  again.saveObject(ns::str("x"), "k");
  again.saveObject(nullptr, "k");  // nil deletes
  EXPECT_FALSE(again.hasCached("k"));
}

// A write cut off by a killed process leaves its temporary in the cache's
// directory; the cache removes those of earlier processes when it first uses
// a directory, whichever way it was given, and keeps one a write of this
// process may be filling.
TEST_F(FileCacheTest, TemporariesOfEarlierProcessesAreSweptWhenADirectoryIsFirstUsed) {
  // Each case pairs a directory with an action that makes a fresh cache use that directory for the
  // first time.
  struct Case {
    const char* name;
    std::string directory;
    std::function<void()> use;
  };
  const Case cases[] = {
      {"the default directory", dataCache(), [] { HYFileCache().setCache("k", ns::str("v")); }},
      {"a user's directory", dataCache() + "/u1",
       [] { HYFileCache::initWithCacheUser(std::string("u1"))->setCache("k", ns::str("v")); }},
      {"a directory set", home + "/elsewhere/u2",
       [this] { HYFileCache().setCacheDirectory(home + "/elsewhere", std::string("u2")); }},
  };
  // Every case works in its own directory, so each action is that directory's first use and must
  // run the sweep.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The two temporaries differ only in their stamps, an hour old and fresh, so the sweep must
    // tell them apart by age.
    writeStampedAgo(c.directory + "/.brivel-tmp.e4RL1r", "partial", 3600);  // an earlier process's
    writeStampedAgo(c.directory + "/.brivel-tmp.n0W1sh", "partial", 0);     // this process's
    // The ".tmp." prefix is not the cache's temporary prefix, so an old file with it must survive.
    writeStampedAgo(c.directory + "/.tmp.notes1", "mine", 3600);            // not a temporary's name
    c.use();
    EXPECT_FALSE(exists(c.directory + "/.brivel-tmp.e4RL1r"));
    EXPECT_TRUE(exists(c.directory + "/.brivel-tmp.n0W1sh"));
    EXPECT_TRUE(exists(c.directory + "/.tmp.notes1"));
  }
}

// A user cache lives in a subdirectory named after the user; its files are expected with
// owner-only mode 0600, and the directory path must appear in the log.
TEST_F(FileCacheTest, UserDirectoriesAndSetDirectories) {
  auto userCache = HYFileCache::initWithCacheUser(std::string("u1"));
  ASSERT_TRUE(userCache);
  HYFileCache& user = *userCache;
  EXPECT_EQ(user.cacheDirectory(), dataCache() + "/u1/");
  user.setCache("a", ns::str("1"));
  struct stat st {};
  ASSERT_EQ(::stat((dataCache() + "/u1/" + HYExtension::hashString("a")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(exists(dataCache() + "/u1/" + HYExtension::hashString("a")));
  EXPECT_TRUE(logged(dataCache() + "/u1/"));

  HYFileCache set;
  // An empty directory leaves the default in place, still without a trailing slash.
  set.setCacheDirectory(std::string(""));  // ignored
  EXPECT_EQ(set.cacheDirectory(), dataCache());
  // The two-argument form joins directory and user and creates the result on disk.
  set.setCacheDirectory(home + "/elsewhere", std::string("u2"));
  EXPECT_EQ(set.cacheDirectory(), home + "/elsewhere/u2/");
  EXPECT_TRUE(std::filesystem::is_directory(home + "/elsewhere/u2"));
}

// Each name either climbs out of, reaches into, or names the base directory, or holds a NUL; both
// initWithCacheUser and setCacheDirectory must refuse it.
TEST_F(FileCacheTest, UserNamesThatLeaveTheDirectoryAreRefused) {
  for (const std::string& user : {std::string("../x"), std::string("a/b"), std::string(".."), std::string("."),
                                  std::string("x\0y", 3)}) {
    SCOPED_TRACE(user);
    EXPECT_FALSE(HYFileCache::initWithCacheUser(user));
    HYFileCache set;
    set.setCacheDirectory(home + "/set", user);
    EXPECT_EQ(set.cacheDirectory(), dataCache());  // unchanged
  }
  // "../x" would have resolved to this path, so nothing may have been created there.
  EXPECT_FALSE(exists(home + "/Library/Private Documents/x"));
  EXPECT_TRUE(logged("cache user refused"));
  // No user and an empty user both mean the default directory and are accepted.
  EXPECT_TRUE(HYFileCache::initWithCacheUser(std::nullopt));
  EXPECT_TRUE(HYFileCache::initWithCacheUser(std::string("")));
}

// A write that fails must leave the older file intact, and a file that is not an archive must read
// as nil.
TEST_F(FileCacheTest, AFailedWriteKeepsTheStoredValueAndCorruptFilesReadAsNil) {
  HYFileCache cache;
  cache.setCache("k", ns::str("old"));
  ::chmod(dataCache().c_str(), 0500);  // no new file can be made in the directory
  cache.setCache("k", ns::str("new"));
  ::chmod(dataCache().c_str(), 0755);
  if (::geteuid() != 0) {  // root writes regardless of the mode
    auto kept = cache.getCache("k");
    ASSERT_TRUE(kept);
    EXPECT_EQ(ns::textOf(kept), "old");
  }
  // The file exists under the key's name, so hasCached is true, but decoding fails and getCache
  // answers nil.
  writeText(cache.cacheFileNameWithKey("bad"), "not an archive");
  EXPECT_TRUE(cache.hasCached("bad"));
  EXPECT_FALSE(cache.getCache("bad"));
}

// One eviction scenario: a limit, a sequence of stores and reads, and the keys expected
// afterwards.
struct EvictionCase {
  const char* name;
  int64_t limit;
  std::vector<std::string> stores;  // "?x" reads x instead of storing it
  // Listed in a, b, c, d order, since the test collects survivors in that order.
  std::vector<std::string> kept;
};
// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const EvictionCase& c, std::ostream* os) { *os << c.name; }

class MemoryCacheEviction : public ::testing::TestWithParam<EvictionCase> {};

// Replays the sequence on a fresh cache, then checks which of a to d remain.
TEST_P(MemoryCacheEviction, KeepsWhatTheLimitAllows) {
  const auto& c = GetParam();
  HYMemoryCache cache;
  cache.setMaxCount(c.limit);
  for (const auto& s : c.stores) {
    if (s[0] == '?') {
      cache.getCache(s.substr(1));
    } else {
      cache.setCache(s, ns::str(s));
    }
  }
  std::vector<std::string> kept;
  for (const char* k : {"a", "b", "c", "d"})
    if (cache.hasCached(k)) kept.push_back(k);
  EXPECT_EQ(kept, c.kept);
}

// With limit 2: a, b, c drops a; storing a again drops its own older entry, keeping a and b;
// reading a does not protect it, so c still drops a; a limit of 0 or kNoLimit drops nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryCacheEviction,
    ::testing::Values(EvictionCase{"OldestGoes", 2, {"a", "b", "c"}, {"b", "c"}},
                      EvictionCase{"SetAgainEvictsItselfFirst", 2, {"a", "b", "a"}, {"a", "b"}},
                      EvictionCase{"ReadingIsNoUse", 2, {"a", "b", "?a", "c"}, {"b", "c"}},
                      EvictionCase{"ZeroEvictsNothing", 0, {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
                      EvictionCase{"NoLimitEvictsNothing", HYMemoryCache::kNoLimit, {"a", "b", "c", "d"},
                                   {"a", "b", "c", "d"}}),
    [](const ::testing::TestParamInfo<EvictionCase>& info) { return std::string(info.param.name); });

// A key stored before any limit is set is never counted, so with limit 1, storing c evicts b while
// a stays.
TEST(MemoryCache, KeysStoredWithoutALimitAreNeverEvictedAndFlushKeepsTheLimit) {
  HYMemoryCache cache;
  cache.setCache("a", ns::str("a"));  // not tracked
  cache.setMaxCount(1);
  cache.setCache("b", ns::str("b"));
  cache.setCache("c", ns::str("c"));
  EXPECT_TRUE(cache.hasCached("a"));
  EXPECT_FALSE(cache.hasCached("b"));
  EXPECT_TRUE(cache.hasCached("c"));
  // Deleting an empty key must not disturb the other entries.
  cache.deleteCache("");
  // Flushing empties every entry but keeps the limit.
  cache.flushMemory();
  for (const char* k : {"a", "b", "c"}) EXPECT_FALSE(cache.hasCached(k));
  EXPECT_EQ(cache.maxCount(), 1);
}

}  // namespace
