// The expiring data cache: where values go (inline or a file of their own),
// expiry on a fake clock, replacing entries between inline and file, per-user
// directories and refused user names, removing a user's cache, the index
// across a restart and when it is corrupt, file modes, and the one lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "brivel/cache/HYDataValidCache.h"
#include "brivel/coding/HYStringExtension.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/file_util.h"
#include "platform/foundation/keyed_archive.h"
#include "tests/support/log_capture.h"

namespace {

constexpr double kStart = 800000000;  // seconds since 2001, a fixed "now"

class DataValidCacheTest : public TempHomeLogTest {
 protected:
  void SetUp() override {
    TempHomeTest::SetUp();
    ns::Date::setClockForTesting([this] { return now; });
  }
  void TearDown() override {
    ns::Date::setClockForTesting(nullptr);
    TempHomeTest::TearDown();
  }

  std::string dataCache() const { return home + "/Library/Private Documents/Data Cache"; }
  static std::string valueFile(const std::string& dir, const std::string& key) {
    return dir + "/" + HYExtension::hashMD5String(key);
  }
  // The index file's entries as a new store would read them.
  static rt::Ref<ns::Dictionary> indexAt(const std::string& dir) {
    return ns::as<ns::Dictionary>(ns::KeyedUnarchiver::unarchiveObjectWithFile(dir + "/DataCache.cfg"));
  }
  static std::string text(const rt::Id& value) { return ns::textOf(value).value_or("<none>"); }

  double now = kStart;
};

TEST_F(DataValidCacheTest, TextsAndDataOverTheLimitAndEveryCollectionGetAFileOfTheirOwn) {
  HYDataValidCache cache;
  // "é" is one UTF-16 unit and two UTF-8 bytes: the limit counts units.
  std::string units1024, units1025;
  for (int i = 0; i < 1024; ++i) units1024 += "\xC3\xA9";
  units1025 = units1024 + "x";
  struct Case {
    const char* key;
    rt::Id value;
    bool inFile;
  };
  const std::vector<Case> cases = {
      {"text-1024", ns::str(units1024), false},
      {"text-1025", ns::str(units1025), true},
      {"data-1024", ns::Data::make(std::vector<uint8_t>(1024, 7)), false},
      {"data-1025", ns::Data::make(std::vector<uint8_t>(1025, 7)), true},
      {"dict-1", ns::dict({{"a", ns::num(1)}}), true},
      {"array-0", ns::Array::make(), true},
      {"number", ns::num(5), false},
  };
  for (const auto& c : cases) cache.setCacheAuto(c.key, c.value, 60);
  auto index = indexAt(dataCache());
  ASSERT_TRUE(index);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto entry = ns::as<ns::Dictionary>(index->objectForKey(c.key));
    ASSERT_TRUE(entry);
    EXPECT_EQ(ns::as<ns::Number>(entry->objectForKey("isFile"))->boolValue(), c.inFile);
    EXPECT_EQ(exists(valueFile(dataCache(), c.key)), c.inFile);
    EXPECT_EQ(entry->objectForKey("value") != nullptr, !c.inFile);
    EXPECT_DOUBLE_EQ(ns::as<ns::Number>(entry->objectForKey("expires"))->doubleValue(),
                     kStart + ns::Date::kUnixToReference + 60);
    auto back = cache.getCache(c.key);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(c.value.get()));
  }
}

TEST_F(DataValidCacheTest, EntriesExpireStrictlyAfterTheirTimeAndLeaveWithTheirFiles) {
  HYDataValidCache cache;
  cache.setCacheAuto("inline", ns::str("v"), 60);
  cache.setCacheAuto("file", ns::dict({{"k", ns::str("v")}}), 60);

  now = kStart + 59;
  EXPECT_EQ(text(cache.getCache("inline")), "v");
  EXPECT_TRUE(cache.getCache("file"));
  now = kStart + 60;  // the expiry time itself: still fresh
  EXPECT_EQ(text(cache.getCache("inline")), "v");
  EXPECT_TRUE(cache.getCache("file"));

  now = kStart + 61;
  // Expired entries stay until something reads or sweeps them.
  EXPECT_TRUE(cache.hasCached("inline"));
  EXPECT_TRUE(cache.hasCached("file"));
  EXPECT_FALSE(cache.getCache("file"));
  EXPECT_FALSE(cache.hasCached("file"));
  EXPECT_FALSE(exists(valueFile(dataCache(), "file")));
  EXPECT_FALSE(indexAt(dataCache())->objectForKey("file"));

  cache.setCache("fresh", ns::str("f"), 100);
  cache.cleanOutTimeCache();
  EXPECT_FALSE(cache.hasCached("inline"));
  EXPECT_EQ(text(cache.getCache("fresh")), "f");
  EXPECT_EQ(indexAt(dataCache())->count(), 1u);
}

TEST_F(DataValidCacheTest, ReplacingAnEntryMovesItsValueBetweenInlineAndFile) {
  HYDataValidCache cache;
  const std::string file = valueFile(dataCache(), "k");
  auto dictA = ns::dict({{"v", ns::str("a")}});
  auto dictB = ns::dict({{"v", ns::str("b")}});

  cache.setCacheAuto("k", dictA, 60);
  EXPECT_TRUE(exists(file));
  cache.setCacheAuto("k", dictB, 60);  // written over the same path
  EXPECT_TRUE(cache.getCache("k")->isEqual(dictB.get()));

  cache.setCacheAuto("k", ns::str("inline"), 60);  // the old file goes
  EXPECT_FALSE(exists(file));
  EXPECT_EQ(text(cache.getCache("k")), "inline");

  cache.setCache("k", dictA, 60, true);
  EXPECT_TRUE(exists(file));
  EXPECT_TRUE(cache.getCache("k")->isEqual(dictA.get()));

  // A nil value kept "in a file" has no file: the entry reads as nil.
  cache.setCache("k", nullptr, 60, true);
  EXPECT_FALSE(exists(file));
  EXPECT_TRUE(cache.hasCached("k"));
  EXPECT_FALSE(cache.getCache("k"));
}

TEST_F(DataValidCacheTest, AValueThatCannotBeArchivedIsRefusedBeforeAnythingChanges) {
  HYDataValidCache cache;
  cache.setCacheAuto("k", ns::dict({{"v", ns::str("kept")}}), 60);
  auto bad = ns::dict({{"v", ns::str(std::string("nul\0inside", 10))}});
  EXPECT_THROW(cache.setCacheAuto("k", bad, 60), std::exception);
  EXPECT_THROW(cache.setCache("k", std::make_shared<rt::Object>(), 60), std::exception);
  EXPECT_EQ(text(ns::as<ns::Dictionary>(cache.getCache("k"))->objectForKey("v")), "kept");
  EXPECT_EQ(text(ns::as<ns::Dictionary>(HYDataValidCache().getCache("k"))->objectForKey("v")), "kept");
}

// A directory standing where the index goes makes its atomic write fail,
// for root too; the value files beside it are still written.
TEST_F(DataValidCacheTest, AStoreWhoseIndexCannotBeWrittenAnswersFalse) {
  HYDataValidCache cache;
  ASSERT_TRUE(cache.setCacheAuto("before", ns::str("kept"), 60));
  std::filesystem::remove(cache.getCfgPath());
  std::filesystem::create_directory(cache.getCfgPath());
  struct Case {
    const char* name;
    const char* key;
    rt::Id value;
  };
  const Case cases[] = {
      {"inline", "inline", ns::str("v")},
      {"in a file", "file", ns::dict({{"k", ns::str("v")}})},
      {"replacing a stored one", "before", ns::str("new")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    EXPECT_FALSE(cache.setCacheAuto(c.key, c.value, 60));
    EXPECT_TRUE(logged("index not written"));
  }
  std::filesystem::remove(cache.getCfgPath());
  // The index can be written again: the next change takes every entry along.
  EXPECT_TRUE(cache.setCacheAuto("after", ns::str("a"), 60));
  HYDataValidCache restarted;
  EXPECT_EQ(text(restarted.getCache("inline")), "v");
  EXPECT_EQ(text(restarted.getCache("before")), "new");
  EXPECT_TRUE(ns::as<ns::Dictionary>(restarted.getCache("file")));
}

TEST_F(DataValidCacheTest, UsersHaveDirectoriesOfTheirOwn) {
  HYDataValidCache plain;
  plain.setCache("k", ns::str("plain"), 60);
  auto u1 = HYDataValidCache::initWithCacheUser("u1");
  ASSERT_TRUE(u1);
  u1->setCacheAuto("k", ns::str("u1"), 60);
  u1->setCacheAuto("d", ns::dict({{"a", ns::num(1)}}), 60);

  const std::string u1Dir = dataCache() + "/u1";
  auto u1Entry = ns::as<ns::Dictionary>(indexAt(u1Dir)->objectForKey("k"));
  ASSERT_TRUE(u1Entry);
  EXPECT_EQ(text(u1Entry->objectForKey("value")), "u1");
  EXPECT_TRUE(exists(valueFile(u1Dir, "d")));
  EXPECT_EQ(text(plain.getCache("k")), "plain");

  // Switching: the other user's index is loaded; the same name changes nothing.
  plain.changeUserCache("u1");
  EXPECT_EQ(plain.cacheUser(), std::optional<std::string>("u1"));
  EXPECT_EQ(text(plain.getCache("k")), "u1");
  plain.setCache("k2", ns::str("x"), 60);
  plain.changeUserCache("u1");
  EXPECT_TRUE(plain.hasCached("k2"));
  plain.changeUserCache("u2");
  EXPECT_FALSE(plain.hasCached("k"));
  EXPECT_TRUE(HYDataValidCache::initWithCacheUser("u1")->hasCached("k2"));
}

TEST_F(DataValidCacheTest, UserNamesThatLeaveTheDirectoryAreRefused) {
  const std::vector<std::string> refused = {"..", ".", "../outside", "a/b", "/abs", "a..b", std::string("a\0b", 3)};
  for (const auto& name : refused) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(HYDataValidCache::initWithCacheUser(name));
    HYDataValidCache cache;
    cache.changeUserCache(name);
    EXPECT_FALSE(cache.cacheUser());
    cache.setCacheDirectory(home + "/elsewhere", name);
    EXPECT_EQ(cache.cacheDirectory(), dataCache());
  }
  EXPECT_TRUE(logged("cache user refused"));
  EXPECT_FALSE(exists(home + "/Library/Private Documents/outside"));
  for (const char* fine : {"u1", "user.name", ".hidden", "中文"}) {
    EXPECT_TRUE(HYDataValidCache::initWithCacheUser(std::string(fine))) << fine;
  }
}

TEST_F(DataValidCacheTest, DeletingTheUserCacheKeepsInlineEntriesInMemory) {
  auto cache = HYDataValidCache::initWithCacheUser("u1");
  cache->setCacheAuto("inline", ns::str("v"), 60);
  cache->setCacheAuto("file", ns::dict({{"k", ns::str("v")}}), 60);
  const std::string dir = dataCache() + "/u1";

  cache->deleteUserCache();
  EXPECT_FALSE(exists(dir));
  EXPECT_EQ(text(cache->getCache("inline")), "v");
  EXPECT_FALSE(cache->getCache("file"));
  EXPECT_TRUE(cache->hasCached("file"));  // the entry itself stays until read

  // The next change writes the whole index into the recreated directory.
  now = kStart + 1;
  cache->setCache("new", ns::str("n"), 60);
  auto index = indexAt(dir);
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->objectForKey("inline"));
  EXPECT_TRUE(index->objectForKey("new"));
}

TEST_F(DataValidCacheTest, TheIndexSurvivesARestartWithItsExpiryTimes) {
  {
    HYDataValidCache cache;
    cache.setCacheAuto("short", ns::str("s"), 10);
    cache.setCacheAuto("long", ns::dict({{"k", ns::str("l")}}), 100);
    cache.setCacheAuto("forever", ns::str("f"), std::numeric_limits<double>::infinity());
  }
  now = kStart + 50;
  HYDataValidCache again;
  EXPECT_FALSE(again.getCache("short"));
  auto back = ns::as<ns::Dictionary>(again.getCache("long"));
  ASSERT_TRUE(back);
  EXPECT_EQ(text(back->objectForKey("k")), "l");
  now = kStart + 101;
  EXPECT_FALSE(HYDataValidCache().getCache("long"));
  now = kStart + 1e12;
  EXPECT_EQ(text(HYDataValidCache().getCache("forever")), "f");
}

TEST_F(DataValidCacheTest, ACorruptIndexGivesAnEmptyStoreAndALogLine) {
  const std::string cfg = dataCache() + "/DataCache.cfg";
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"garbage", "not an archive at all"},
      {"empty", ""},
      {"an array", std::string(ns::KeyedArchiver::archivedDataWithRootObject(ns::array({ns::str("x")}))->view())},
      {"entries of the wrong kind",
       std::string(ns::KeyedArchiver::archivedDataWithRootObject(ns::dict({{"k", ns::str("not an entry")}}))->view())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeText(cfg, c.bytes);
    HYDataValidCache cache;
    EXPECT_FALSE(cache.hasCached("k"));
    EXPECT_FALSE(cache.getCache("k"));
    cache.setCache("ok", ns::str("v"), 60);
    EXPECT_EQ(text(HYDataValidCache().getCache("ok")), "v");
  }
  EXPECT_TRUE(logged("the store starts empty"));
}

TEST_F(DataValidCacheTest, FilesAreTheUsersAlone) {
  HYDataValidCache cache;
  cache.setCacheAuto("d", ns::dict({{"k", ns::str("v")}}), 60);
  for (const std::string& path : {dataCache() + "/DataCache.cfg", valueFile(dataCache(), "d")}) {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
}

TEST_F(DataValidCacheTest, AKillBetweenTheIndexAndTheFilesLosesNoStoredValue) {
  // What a process killed just before an index write leaves on disk: the
  // store's files as they are at that moment, copied for a store of the
  // user "killed" to read.
  HYDataValidCache cache;
  std::string dir = cache.cacheDirectory(), killedDir = dir + "/killed";
  int writes = 0;
  cache.setBeforeIndexWriteHookForTesting([&] {
    ++writes;
    std::filesystem::remove_all(killedDir);
    std::filesystem::create_directory(killedDir);
    for (const auto& f : std::filesystem::directory_iterator(dir))
      if (f.is_regular_file()) std::filesystem::copy_file(f.path(), killedDir / f.path().filename());
  });
  const std::string big(2000, 'b');
  struct Step {
    const char* name;
    std::function<void()> change;
    const char* key;
    std::string before;  // what the killed store must still read
  };
  const std::vector<Step> steps = {
      {"file replaced by inline", [&] { cache.setCacheAuto("k", ns::str("small"), 60); }, "k", big},
      {"file deleted", [&] { cache.deleteCache("d"); }, "d", big},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(cache.setCacheAuto(step.key, ns::str(big), 60));
    step.change();
    auto killed = HYDataValidCache::initWithCacheUser("killed");
    EXPECT_EQ(text(killed->getCache(step.key)), step.before);
  }
  // Unkilled, the changes are whole and the files no longer named are gone.
  HYDataValidCache restarted;
  EXPECT_EQ(text(restarted.getCache("k")), "small");
  EXPECT_FALSE(restarted.hasCached("d"));
  EXPECT_FALSE(exists(valueFile(dir, "k")));
  EXPECT_FALSE(exists(valueFile(dir, "d")));
  EXPECT_GT(writes, 0);
}

TEST_F(DataValidCacheTest, ASweepWritesTheIndexOnceAndRemovesTheFilesOfExpiredEntries) {
  HYDataValidCache cache;
  const std::string big(2000, 'b');
  cache.setCacheAuto("gone-inline", ns::str("x"), 10);
  cache.setCacheAuto("gone-file", ns::str(big), 10);
  cache.setCacheAuto("gone-too", ns::num(3), 10);
  cache.setCacheAuto("stays", ns::str(big), 100);
  int writes = 0;
  cache.setBeforeIndexWriteHookForTesting([&] { ++writes; });
  cache.cleanOutTimeCache();
  EXPECT_EQ(writes, 0);  // nothing expired: nothing written
  now += 50;
  cache.cleanOutTimeCache();
  EXPECT_EQ(writes, 1);
  auto index = indexAt(cache.cacheDirectory());
  ASSERT_TRUE(index);
  EXPECT_EQ(index->count(), 1u);
  EXPECT_TRUE(index->objectForKey("stays"));
  EXPECT_FALSE(exists(valueFile(cache.cacheDirectory(), "gone-file")));
  EXPECT_EQ(text(cache.getCache("stays")), big);
}

// The index file is the whole index after every change, whether its write
// encoded only a new entry or everything.
TEST_F(DataValidCacheTest, TheIndexFileIsTheWholeIndexAfterEveryKindOfChange) {
  HYDataValidCache cache;
  const std::string big(2000, 'b');
  enum Write { NewEntryOnly, Whole };
  struct Step {
    const char* name;
    std::function<void()> change;
    Write write;
  };
  const std::vector<Step> steps = {
      {"first entry", [&] { cache.setCacheAuto("a", ns::str("inline"), 60); }, Whole},
      {"entry in a file", [&] { cache.setCacheAuto("b", ns::dict({{"k", ns::str("v")}}), 60); }, NewEntryOnly},
      {"short-lived entries", [&] {
         cache.setCache("c", ns::str("c"), 10);
         cache.setCacheAuto("c2", ns::str(big), 10);
       }, NewEntryOnly},
      {"entry replaced", [&] { cache.setCacheAuto("a", ns::str("replaced"), 60); }, Whole},
      {"entry added after that", [&] { cache.setCacheAuto("d", ns::num(4), 60); }, NewEntryOnly},
      {"entry deleted", [&] { cache.deleteCache("b"); }, Whole},
      {"expired entry read", [&] {
         now = kStart + 20;
         EXPECT_FALSE(cache.getCache("c"));
       }, Whole},
      {"sweep", [&] { cache.cleanOutTimeCache(); }, Whole},
      {"entry added after the sweep", [&] { cache.setCacheAuto("e", ns::str("e"), 60); }, NewEntryOnly},
      {"another user", [&] {
         cache.changeUserCache("u1");
         cache.setCacheAuto("u", ns::str("u1's"), 60);
       }, Whole},
      {"back to the first user", [&] {
         cache.changeUserCache(std::nullopt);
         cache.setCacheAuto("f", ns::str("f"), 60);
       }, Whole},
      {"user cache deleted, then an entry", [&] {
         cache.deleteUserCache();
         cache.setCacheAuto("g", ns::str("g"), 60);
       }, NewEntryOnly},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_EQ(cache.lastIndexWriteReusedForTesting(), step.write == NewEntryOnly);
    auto index = cache.indexForTesting();
    auto onDisk = indexAt(cache.cacheDirectory());
    ASSERT_TRUE(onDisk);
    ASSERT_EQ(onDisk->count(), index->count());
    for (size_t i = 0; i < index->count(); ++i) {
      EXPECT_TRUE(ns::equalObjects(onDisk->entries()[i].key, index->entries()[i].key)) << i;
      EXPECT_TRUE(ns::equalObjects(onDisk->entries()[i].value, index->entries()[i].value))
          << text(index->entries()[i].key);
    }
  }
  // What a restart reads.
  HYDataValidCache restarted;
  EXPECT_EQ(text(restarted.getCache("a")), "replaced");
  EXPECT_EQ(text(restarted.getCache("g")), "g");
  EXPECT_FALSE(restarted.hasCached("b"));
  EXPECT_FALSE(restarted.hasCached("c2"));
}

TEST_F(DataValidCacheTest, TemporariesOfCutOffWritesAreSweptWhenTheStoreFirstUsesItsDirectory) {
  std::string dir = dataCache();
  auto old = [&](const std::string& name) {
    writeText(dir + "/" + name, "cut off");
    timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir + "/" + name).c_str(), times, 0), 0);
  };
  old(".brivel-tmp.a1B2c3");
  HYDataValidCache cache;
  EXPECT_FALSE(exists(dir + "/.brivel-tmp.a1B2c3"));
  cache.setCacheAuto("k", ns::str(std::string(2000, 'v')), 60);
  for (const auto& f : std::filesystem::directory_iterator(dir))
    EXPECT_FALSE(ns::isAtomicWriteTemporaryName(f.path().filename().string())) << f.path();
}

// Value files that no index entry names, left by an earlier process killed
// between a value's write and the index's (or between the index's write and
// the removal of a file it no longer names), are removed when a store loads
// its index and by the sweep; files of this process's own, and anything that
// is no value file, stay.
TEST_F(DataValidCacheTest, ValueFilesOfAnEarlierRunThatNoEntryNamesAreRemoved) {
  const std::string big(2000, 'b');
  const std::string dir = dataCache();
  auto age = [](const std::string& path) {
    timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
  };
  // The earlier run: what its store leaves on disk when it is killed at
  // each point.
  auto earlierRun = [&] {
    std::filesystem::remove_all(dir);
    HYDataValidCache cache;
    cache.setCacheAuto("indexed", ns::str(big), 60);
    cache.setCacheAuto("indexed-dict", ns::dict({{"k", ns::str("v")}}), 60);
    // Killed after the index's write, before the old file's removal.
    auto keepingItsFile = [&](const std::string& key, const std::function<void()>& change) {
      cache.setCacheAuto(key, ns::str(big), 60);
      std::filesystem::copy_file(valueFile(dir, key), valueFile(dir, key) + ".kept");
      change();
      std::filesystem::rename(valueFile(dir, key) + ".kept", valueFile(dir, key));
    };
    keepingItsFile("now-inline", [&] { cache.setCacheAuto("now-inline", ns::str("small"), 60); });
    keepingItsFile("deleted", [&] { cache.deleteCache("deleted"); });
    // Killed after the value's write, before the index's (last: a later
    // index write would take the entry along): the index write fails, a
    // directory standing in its place, so only the value is on disk.
    const std::string cfg = dir + "/DataCache.cfg";
    std::filesystem::rename(cfg, cfg + ".aside");
    std::filesystem::create_directory(cfg);
    EXPECT_FALSE(cache.setCacheAuto("value-only", ns::str(big), 60));
    std::filesystem::remove(cfg);
    std::filesystem::rename(cfg + ".aside", cfg);
    writeText(dir + "/notes", "not a value file");
    std::filesystem::create_directory(dir + "/4242");  // a cache user's directory
  };
  auto ageAll = [&] {
    for (const auto& f : std::filesystem::directory_iterator(dir)) age(f.path().string());
  };
  struct File {
    std::string path;
    bool stays;
  };
  const std::vector<File> files = {
      {valueFile(dir, "indexed"), true},     {valueFile(dir, "indexed-dict"), true},
      {valueFile(dir, "value-only"), false}, {valueFile(dir, "now-inline"), false},
      {valueFile(dir, "deleted"), false},    {dir + "/notes", true},
      {dir + "/4242", true},                 {valueFile(dir, "this-run"), true},
  };
  const std::string thisRun = valueFile(dir, "this-run");
  for (bool bySweep : {false, true}) {
    SCOPED_TRACE(bySweep ? "by the sweep" : "when the store loads its index");
    earlierRun();
    rt::Ref<HYDataValidCache> store;
    // A store that loaded its index while the files were new keeps them all
    // until it sweeps.
    if (bySweep) store = std::make_shared<HYDataValidCache>();
    ageAll();
    writeText(thisRun, "written by this process, after its start");
    if (bySweep) {
      store->cleanOutTimeCache();
    } else {
      store = std::make_shared<HYDataValidCache>();
    }
    size_t left = 0;
    for (const auto& f : files) {
      EXPECT_EQ(exists(f.path), f.stays) << f.path;
      left += exists(f.path) && !f.stays;
    }
    RecordProperty(bySweep ? "unindexed_left_by_sweep" : "unindexed_left_at_load", std::to_string(left));
    EXPECT_EQ(text(store->getCache("indexed")), big);
    EXPECT_TRUE(store->getCache("indexed-dict"));
    EXPECT_EQ(text(store->getCache("now-inline")), "small");
    EXPECT_FALSE(store->hasCached("value-only"));
    EXPECT_FALSE(store->hasCached("deleted"));
  }
}

TEST_F(DataValidCacheTest, ADirectoryThatCannotBeMadeIsLoggedWithTheErrorsDescription) {
  writeText(home + "/afile", "x");
  HYDataValidCache cache;
  cache.setCacheDirectory(home + "/afile/sub");
  std::string expected = "Error creating directory: " +
                         ns::FileManager::errorForErrno(ENOTDIR, home + "/afile/sub", true)->localizedDescription();
  EXPECT_TRUE(logged(expected)) << expected;
  EXPECT_FALSE(logged("(Not a directory)"));
}

TEST_F(DataValidCacheTest, TheSharedStoreIsOneAndServesManyThreads) {
  HYDataValidCache::resetDefaultCacheForTesting();
  std::vector<rt::Ref<HYDataValidCache>> seen(8);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &seen, &wrong] {
      seen[t] = HYDataValidCache::defaultCache();
      for (int i = 0; i < 10; ++i) {
        std::string key = "t" + std::to_string(t) + "-" + std::to_string(i % 5);
        seen[t]->setCacheAuto(key, i % 2 ? rt::Id(ns::str(key)) : rt::Id(ns::dict({{"k", ns::str(key)}})), 60);
        rt::Id back = seen[t]->getCache(key);
        if (!back) ++wrong;
        seen[t]->cleanOutTimeCache();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  for (const auto& cache : seen) EXPECT_EQ(cache, seen[0]);
  EXPECT_EQ(indexAt(dataCache())->count(), 40u);  // 8 threads, 5 keys each
  HYDataValidCache::resetDefaultCacheForTesting();
}

}  // namespace
