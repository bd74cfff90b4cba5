/*
 * Tests UserDefaults, a key-value store kept as a property-list file under the sandbox home. The
 * fixture points the Sandbox home and Bundle resources at a scratch directory and resets the
 * shared standard object around each test, so standard() builds it afresh from disk. restart()
 * does the same mid-test to model a new process. The cases cover typed round trips, file modes,
 * writing on each change, platform-style readings, refusal of values with no property-list form,
 * copying, quarantine of corrupt files, retry after a failed write, skipped unchanged writes,
 * batched writes and sweeping of stale temporaries.
 */
#include "platform/foundation/user_defaults.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/foundation/bundle.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/sandbox.h"
#include "zolvan_paths.h"
#include "tests/support/temp_home.h"

using namespace ns;
namespace fs = std::filesystem;

namespace {

// Each test runs in its own app home with the project's resources, so the
// standard defaults live in <home>/Library/Preferences/com.zolvan.customer.plist.
class UserDefaultsTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    home_ = root_ / "home";
    // The home and resources are set before the reset, so the standard object built afterwards
    // takes its path from the scratch home.
    Sandbox::setHomeForTesting(home_.string());
    Bundle::setResourcesDirectoryForTesting(ZOLVAN_SOURCE_RESOURCES);
    UserDefaults::resetStandardForTesting();
  }
  void TearDown() override {
    // The shared object is reset before the overrides are cleared, so no later test reuses a store
    // bound to this scratch home.
    UserDefaults::resetStandardForTesting();
    Sandbox::setHomeForTesting(std::nullopt);
    Bundle::setResourcesDirectoryForTesting("");
  }
  // A fresh object over the same file, as the next process start sees it.
  static Ref<UserDefaults> restart() {
    UserDefaults::resetStandardForTesting();
    return UserDefaults::standard();
  }
  static unsigned modeOf(const fs::path& p) {
    struct stat st {};
    // Keeps only the permission bits (07777), so the result can be compared with 0600 without the
    // file-type bits; a missing path yields 0.
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  static std::string contents(const fs::path& p) {
    std::stringstream s;
    s << std::ifstream(p, std::ios::binary).rdbuf();
    return s.str();
  }
  fs::path file() const { return home_ / "Library" / "Preferences" / "com.zolvan.customer.plist"; }

  fs::path root_, home_;
  TempDir scratch_{"defaults-test"};
};

TEST_F(UserDefaultsTest, ValuesSurviveARestartWithTheirTypes) {
  auto d = UserDefaults::standard();
  EXPECT_EQ(d->path(), file().string());
  d->setObject(str("abc"), "token");
  d->setBool(true, "everLaunched");
  d->setInteger(-42, "count");
  d->setDouble(2.5, "ratio");
  d->setObject(Data::make({1, 2, 3}), "blob");
  d->setObject(Date::fromReference(1000.25), "when");
  d->setObject(array({str("x"), num(1)}), "list");
  d->setObject(dict({{"a", dict({{"b", boolean(false)}})}}), "nested");

  auto again = restart();
  // A different object shows the values were read back from the file, not kept in memory.
  EXPECT_NE(again.get(), d.get());
  EXPECT_TRUE(equalObjects(again->dictionaryRepresentation(), d->dictionaryRepresentation()));
  EXPECT_EQ(again->stringForKey("token")->utf8(), "abc");
  auto flag = as<Number>(again->objectForKey("everLaunched"));
  ASSERT_TRUE(flag);
  EXPECT_TRUE(flag->isBool());
  auto count = as<Number>(again->objectForKey("count"));
  ASSERT_TRUE(count);
  EXPECT_EQ(count->kind(), Number::Kind::Int);
  EXPECT_EQ(count->longLongValue(), -42);
  EXPECT_EQ(as<Number>(again->objectForKey("ratio"))->kind(), Number::Kind::Double);
  // The fraction in 1000.25 is compared exactly, so the date must survive the round trip at full
  // precision.
  EXPECT_EQ(as<Date>(again->objectForKey("when"))->timeIntervalSinceReferenceDate(), 1000.25);
  EXPECT_TRUE(as<Data>(again->objectForKey("blob")));
}

TEST_F(UserDefaultsTest, TheFileIsPrivateAndWrittenAtEveryChange) {
  auto d = UserDefaults::standard();
  d->setObject(str("secret-token"), "token");
  ASSERT_TRUE(fs::exists(file()));
  // Both are owner-only: the file is 0600 and the home directory is 0700.
  EXPECT_EQ(modeOf(file()), 0600u);
  EXPECT_EQ(modeOf(home_), 0700u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);

  // Every change is on disk without synchronize.
  d->removeObjectForKey("token");
  // Reads the file directly, without a restart, to show the removal was already written.
  auto onDisk = as<Dictionary>(PropertyListSerialization::propertyListWithContentsOfFile(file().string()));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->count(), 0u);
  d->setObject(str("v"), "k");
  d->setObject(nullptr, "k");  // nil removes
  EXPECT_FALSE(restart()->objectForKey("k"));
}

TEST_F(UserDefaultsTest, ReadingsFollowThePlatform) {
  auto d = UserDefaults::standard();
  struct Case {
    const char* key;
    Id value;
    bool asBool;
    int64_t asInteger;
    double asDouble;
    bool isText;
  };
  // Absent keys read as false, 0 and no text. Numbers convert, with 2.75 giving integer 2. Texts
  // read their leading number, so " 12abc" gives 12, and "YES" reads true. Data and arrays read as
  // false and 0 and are not text.
  std::vector<Case> cases = {
      {"absent", nullptr, false, 0, 0.0, false},        {"true", boolean(true), true, 1, 1.0, false},
      {"int", num(12), true, 12, 12.0, false},          {"zero", num(0), false, 0, 0.0, false},
      {"real", num(2.75), true, 2, 2.75, false},        {"YES", str("YES"), true, 0, 0.0, true},
      {"no", str("no"), false, 0, 0.0, true},           {"numeric text", str(" 12abc"), true, 12, 12.0, true},
      {"real text", str("2.5"), true, 2, 2.5, true},    {"data", Data::make({1}), false, 0, 0.0, false},
      {"array", array({num(1)}), false, 0, 0.0, false},
  };
  // The absent case has no value, so it is skipped and stays unset.
  for (const auto& c : cases)
    if (c.value) d->setObject(c.value, c.key);
  for (const auto& c : cases) {
    EXPECT_EQ(d->boolForKey(c.key), c.asBool) << c.key;
    EXPECT_EQ(d->integerForKey(c.key), c.asInteger) << c.key;
    EXPECT_DOUBLE_EQ(d->doubleForKey(c.key), c.asDouble) << c.key;
    EXPECT_EQ(d->stringForKey(c.key) != nullptr, c.isText) << c.key;
  }
}

TEST_F(UserDefaultsTest, ValuesWithoutAPropertyListFormAreRefusedAndChangeNothing) {
  auto d = UserDefaults::standard();
  d->setObject(str("kept"), "token");
  std::string before = contents(file());
  testing::internal::CaptureStderr();
  // The dictionary is refused as a whole because one of its values is the Null object, so "kept"
  // stays under token.
  EXPECT_FALSE(d->setObject(dict({{"a", Null::null()}}), "token"));
  EXPECT_FALSE(d->setObject(Null::null(), "other"));
  EXPECT_FALSE(d->setObject(std::make_shared<rt::Object>(), "other"));
  std::string log = testing::internal::GetCapturedStderr();
  // Each refusal is reported on stderr with the word "refused".
  EXPECT_NE(log.find("refused"), std::string::npos);
  EXPECT_EQ(d->stringForKey("token")->utf8(), "kept");
  EXPECT_FALSE(d->objectForKey("other"));
  // The file is byte-identical, so a refused set does not rewrite it.
  EXPECT_EQ(contents(file()), before);
}

TEST_F(UserDefaultsTest, StoredValuesAreCopies) {
  auto d = UserDefaults::standard();
  auto list = array({str("a")});
  d->setObject(list, "list");
  // A change to the caller's array after storing must not reach the store, and neither must a
  // change to the array that a read returns.
  list->addObject(str("changed after storing"));
  auto read = as<Array>(d->objectForKey("list"));
  ASSERT_TRUE(read);
  read->addObject(str("changed after reading"));
  EXPECT_TRUE(equalObjects(d->objectForKey("list"), array({str("a")})));
  EXPECT_TRUE(equalObjects(restart()->objectForKey("list"), array({str("a")})));
}

TEST_F(UserDefaultsTest, ACorruptFileIsKeptAsideNeverOverwritten) {
  // The first standard() creates Library/Preferences, so the garbage can be written there.
  UserDefaults::standard();  // makes the directories
  const std::string garbage = "this is not a property list";
  std::ofstream(file()) << garbage;
  testing::internal::CaptureStderr();
  auto d = restart();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(".corrupt"), std::string::npos) << log;
  EXPECT_EQ(d->dictionaryRepresentation()->count(), 0u);
  // The bad file is renamed with a ".corrupt" suffix, and the store starts empty.
  fs::path aside = file().string() + ".corrupt";
  ASSERT_TRUE(fs::exists(aside));
  EXPECT_EQ(contents(aside), garbage);

  // A second corrupt file does not replace the first one kept aside.
  d->setObject(str("fresh"), "k");
  EXPECT_EQ(restart()->stringForKey("k")->utf8(), "fresh");
  std::ofstream(file()) << "more garbage";
  testing::internal::CaptureStderr();
  restart();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(contents(aside), garbage);
  // ".corrupt" is taken, so the next bad file goes to ".corrupt.2".
  EXPECT_EQ(contents(file().string() + ".corrupt.2"), "more garbage");

  // A dictionary-less list counts as corrupt too.
  ASSERT_TRUE(PropertyListSerialization::writeToFile(array({str("x")}), file().string(), PropertyListFormat::XML));
  testing::internal::CaptureStderr();
  // Loading discards the array root, so the store reads as empty.
  EXPECT_EQ(restart()->dictionaryRepresentation()->count(), 0u);
  testing::internal::GetCapturedStderr();
}

TEST_F(UserDefaultsTest, AFailedWriteKeepsTheValueAndSynchronizeRetries) {
  fs::path dir = root_ / "later";
  // Built directly over a path whose directory does not exist yet, so the write that setObject
  // triggers fails.
  auto d = std::make_shared<UserDefaults>((dir / "d.plist").string());
  testing::internal::CaptureStderr();
  d->setObject(str("v"), "k");
  // synchronize reports false while the directory is missing, yet the value stays readable in
  // memory.
  EXPECT_FALSE(d->synchronize());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(d->stringForKey("k")->utf8(), "v");
  fs::create_directories(dir);
  // Once the directory exists, synchronize writes the kept value, and a second object over the
  // same path reads it.
  EXPECT_TRUE(d->synchronize());
  EXPECT_EQ(UserDefaults((dir / "d.plist").string()).stringForKey("k")->utf8(), "v");
}

// Every write replaces the file. A hard link to it shows whether the name
// still leads to the same file afterwards: storing a value equal to the
// stored one leaves the file alone, unless the kind differs.
TEST_F(UserDefaultsTest, StoringAnUnchangedValueWritesNothing) {
  auto d = UserDefaults::standard();
  d->setBool(false, "flag");
  d->setObject(str("v"), "text");
  const fs::path witness = root_ / "witness";
  // A hard link shares the file. A replacing write gives the name a new file, so equivalent()
  // turns false.
  fs::create_hard_link(file(), witness);
  auto unchanged = [&] { return fs::equivalent(file(), witness); };

  d->setBool(false, "flag");
  d->setObject(str("v"), "text");
  EXPECT_TRUE(unchanged());

  // The number 0 is not the stored "no": it is written, with its kind.
  d->setInteger(0, "flag");
  // Integer 0 equals false by value but differs in kind, so it is written.
  EXPECT_FALSE(unchanged());
  auto stored = as<Number>(restart()->objectForKey("flag"));
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->isBool());
  EXPECT_EQ(stored->longLongValue(), 0);
}

TEST_F(UserDefaultsTest, SeveralValuesAreStoredWithOneWrite) {
  auto d = UserDefaults::standard();
  d->setObject(str("gone"), "old");
  // writeCount counts file writes, which lets the test see the batching.
  uint64_t writes = d->writeCount();
  // Two sets and one removal cost a single write.
  EXPECT_TRUE(d->setObjects({{"a", num(1)}, {"b", str("two")}, {"old", nullptr}}));
  EXPECT_EQ(d->writeCount(), writes + 1);
  // Nothing changes: nothing is written.
  EXPECT_TRUE(d->setObjects({{"a", num(1)}, {"b", str("two")}, {"old", nullptr}}));
  EXPECT_EQ(d->writeCount(), writes + 1);
  // A value without a property-list form is refused; the others are stored.
  EXPECT_FALSE(d->setObjects({{"c", std::make_shared<rt::Object>()}, {"d", boolean(true)}}));
  // The refused "c" does not stop "d" from being stored with one write, but setObjects still
  // returns false.
  EXPECT_EQ(d->writeCount(), writes + 2);
  auto again = restart();
  EXPECT_EQ(ns::textOf(again->objectForKey("b")), "two");
  EXPECT_FALSE(again->objectForKey("old"));
  EXPECT_FALSE(again->objectForKey("c"));
  EXPECT_TRUE(again->boolForKey("d"));
}

TEST_F(UserDefaultsTest, PlistutilReadsTheDefaultsFile) {
  // The test needs plistutil, an external converter, and skips itself when it is not installed.
  if (std::system("command -v plistutil >/dev/null 2>&1") != 0) GTEST_SKIP() << "plistutil is not installed";
  auto d = UserDefaults::standard();
  d->setObject(str("GUID-TEXT"), "GUUID_SELF");
  d->setBool(true, "everLaunched");
  fs::path out = root_ / "defaults.xml";
  // Converting to XML shows the file is a standard property list that another tool can read.
  ASSERT_EQ(std::system(("plistutil -i '" + file().string() + "' -o '" + out.string() + "'").c_str()), 0);
  std::string xml = contents(out);
  EXPECT_NE(xml.find("<key>GUUID_SELF</key>"), std::string::npos);
  EXPECT_NE(xml.find("<string>GUID-TEXT</string>"), std::string::npos);
  EXPECT_NE(xml.find("<key>everLaunched</key>"), std::string::npos);
  EXPECT_NE(xml.find("<true/>"), std::string::npos);
}

// A write cut off by a killed process leaves its temporary beside the file;
// the defaults remove those of earlier processes when they load, and keep
// one a write of this process may be filling.
TEST_F(UserDefaultsTest, TemporariesOfEarlierProcessesAreSweptAtLoad) {
  struct Case {
    const char* name;
    time_t ageSeconds;
    bool kept;
  };
  // Only a name with the ".brivel-tmp." prefix that is an hour old is removed. A fresh one with
  // that prefix is kept, and so is any other name whatever its age.
  const Case cases[] = {
      {".brivel-tmp.e4RL1r", 3600, false},  // an earlier process's, cut off
      {".brivel-tmp.n0W1sh", 0, true},      // this process's, being filled
      {".tmp.notes1", 3600, true},          // not a temporary's name
      {"other.tmp.x", 3600, true},
  };
  fs::path dir = file().parent_path();
  // Each case file gets the content "partial" and an age of ageSeconds before the store loads.
  for (const Case& c : cases) writeStampedAgo((dir / c.name).string(), "partial", c.ageSeconds);
  auto d = UserDefaults::standard();
  // A write still succeeds with the fresh temporary left beside the file.
  EXPECT_TRUE(d->setObject(str("v"), "k"));
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.kept) << c.name;
  EXPECT_EQ(ns::textOf(restart()->objectForKey("k")), "v");
}

}  // namespace
