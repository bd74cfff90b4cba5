/*
 * Tests HYMainBundle's launch bookkeeping, bundle information and identifiers, each in a fresh
 * temporary home. The fixture writes an Info.plist into a new directory for every change of bundle
 * information. launch() stands in for a new process, and state() reads the stored flags, the
 * version full name and the two identifiers back from the user defaults. Across first, repeated
 * and version-changing launches, the tests expect GUUID_SELF to stay fixed and UUID_SELF to be
 * renewed on each version change. They also expect the device identifier to live in the keychain,
 * and a failed keychain store to still leave one identifier per process.
 */
#include <gtest/gtest.h>

#include <regex>

#include "brivel/files/HYMainBundle.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/keychain.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/view.h"
#include "tests/support/log_capture.h"

namespace {

using Info = std::vector<std::pair<std::string, rt::Id>>;

// Each test has its own home, its own bundle information (a new resources
// directory per change, as the bundle caches by directory), fresh user
// defaults and an in-memory keychain.
class MainBundleTest : public TempHomeLogTest {
 protected:
  // The home comes first because useBundle writes under it. The in-memory keychain is installed
  // before any test code can read the shared store.
  void SetUp() override {
    TempHomeTest::SetUp();
    keychain = std::make_shared<ns::MemoryKeychainStore>();
    ns::KeychainStore::setSharedForTesting(keychain);
    useBundle({{"CFBundleIdentifier", ns::str("com.test.app")},
               {"CFBundleShortVersionString", ns::str("2.3")},
               {"CFBundleVersion", ns::str("45")},
               {"CFBundleDisplayName", ns::str("Test App")}});
  }
  // Each testing hook set in SetUp or by a test is undone here. The base TearDown runs last
  // because it removes the home that the bundle directory lives in.
  void TearDown() override {
    ns::Bundle::setResourcesDirectoryForTesting("");
    ns::UserDefaults::resetStandardForTesting();
    ns::KeychainStore::setSharedForTesting(nullptr);
    HYMainBundle::resetForTesting();
    TempHomeTest::TearDown();
  }

  // Fills a plist dictionary from the pairs, writes it as XML Info.plist into a new directory and
  // points the bundle there. If the write fails, the ASSERT leaves only this helper, not the test.
  void useBundle(const Info& info) {
    auto dict = ns::Dictionary::make();
    for (const auto& [key, value] : info) dict->setObject(value, key);
    // The pre-increment gives the first call, from SetUp, home + "/bundle1" and the next call
    // "/bundle2", so a bundle cached by directory never shows old information.
    std::string dir = home + "/bundle" + std::to_string(++bundles);
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(ns::PropertyListSerialization::writeToFile(dict, dir + "/Info.plist", ns::PropertyListFormat::XML));
    ns::Bundle::setResourcesDirectoryForTesting(dir);
  }
  // Keeps the identifier and adds a version key only when its optional is set, so an absent
  // optional means the key is missing from Info.plist.
  void useVersions(std::optional<std::string> version, std::optional<std::string> build) {
    Info info{{"CFBundleIdentifier", ns::str("com.test.app")}};
    if (version) info.emplace_back("CFBundleShortVersionString", ns::str(*version));
    if (build) info.emplace_back("CFBundleVersion", ns::str(*build));
    useBundle(info);
  }

  // A new start of the process: the defaults are read from their file again.
  void launch() {
    // Both resets must come before initializeLaunchState, so that it reads the defaults from their
    // file and finds no value cached from an earlier launch.
    ns::UserDefaults::resetStandardForTesting();
    HYMainBundle::resetForTesting();
    HYMainBundle::initializeLaunchState();
  }

  struct State {
    bool everLaunched, firstLaunch, afterInstall;
    std::optional<std::string> versionFullName, guuid, uuid;
  };
  // Snapshots the three launch flags and the three texts the launch step keeps, for comparison
  // across launches. The tests expect a key that was removed to read as nullopt.
  static State state() {
    auto d = ns::UserDefaults::standard();
    return {d->boolForKey(HYMainBundle::kEverLaunched), d->boolForKey(HYMainBundle::kFirstLaunch),
            d->boolForKey(HYMainBundle::kFirstLaunchAfterInstall), ns::textOf(d->objectForKey("versionFullName")),
            ns::textOf(d->objectForKey("GUUID_SELF")), ns::textOf(d->objectForKey("UUID_SELF"))};
  }
  static bool isIdentifier(const std::optional<std::string>& text) {
    // Only uppercase hex in 8-4-4-4-12 groups matches, so a lowercase identifier would fail. The
    // static keeps the regex from being rebuilt at every call.
    static const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    return text && std::regex_match(*text, form);
  }

  std::shared_ptr<ns::MemoryKeychainStore> keychain;
  // Counts useBundle calls and names each new bundle directory.
  int bundles = 0;
};

TEST_F(MainBundleTest, FirstAndSecondLaunchOfOneVersion) {
  // Drops the defaults, so the two queries below run before any launch has stored the keys.
  ns::UserDefaults::resetStandardForTesting();
  EXPECT_FALSE(HYMainBundle::isFirstLaunch());  // absent reads as false
  EXPECT_FALSE(HYMainBundle::isFirstLaunchAfterVersionChanged());

  launch();
  State first = state();
  EXPECT_TRUE(first.everLaunched);
  EXPECT_TRUE(first.firstLaunch);
  EXPECT_TRUE(first.afterInstall);
  EXPECT_EQ(first.versionFullName, "2.3 rv:45");
  EXPECT_TRUE(isIdentifier(first.guuid));
  EXPECT_TRUE(isIdentifier(first.uuid));
  // The two identifiers are made separately at the first launch ever and must differ.
  EXPECT_NE(first.guuid, first.uuid);
  EXPECT_TRUE(HYMainBundle::isFirstLaunch());
  EXPECT_TRUE(HYMainBundle::isFirstLaunchAfterVersionChanged());

  launch();
  State second = state();
  EXPECT_TRUE(second.everLaunched);
  EXPECT_FALSE(second.firstLaunch);
  EXPECT_FALSE(second.afterInstall);
  EXPECT_EQ(second.versionFullName, first.versionFullName);
  EXPECT_EQ(second.guuid, first.guuid);
  EXPECT_EQ(second.uuid, first.uuid);
  EXPECT_FALSE(HYMainBundle::isFirstLaunch());
}

// The launch-state step writes the defaults file at most once: one write at
// the first launch and after a version change, none when nothing changed.
TEST_F(MainBundleTest, TheLaunchStateIsStoredWithOneWrite) {
  // The counter starts again at each launch, because launch() resets the standard defaults. The
  // first launch stores every key at once with a single write.
  launch();
  EXPECT_EQ(ns::UserDefaults::standard()->writeCount(), 1u);
  State first = state();
  launch();  // firstLaunch goes from true to false
  // The second launch still writes once, because firstLaunch and afterInstall both turn from true
  // to false. The third launch has nothing to change and does not write.
  EXPECT_EQ(ns::UserDefaults::standard()->writeCount(), 1u);
  launch();
  EXPECT_EQ(ns::UserDefaults::standard()->writeCount(), 0u);
  useVersions("2.4", "46");
  launch();
  EXPECT_EQ(ns::UserDefaults::standard()->writeCount(), 1u);
  State changed = state();
  EXPECT_EQ(changed.versionFullName, "2.4 rv:46");
  EXPECT_TRUE(changed.afterInstall);
  EXPECT_EQ(changed.guuid, first.guuid);
  // A version change renews UUID_SELF but keeps GUUID_SELF.
  EXPECT_NE(changed.uuid, first.uuid);
}

TEST_F(MainBundleTest, VersionChanges) {
  // The full name joins the version and build with " rv:", so "2.4" and "45" give "2.4 rv:45".
  // Equal values give one value, "1.0", and when only one is present the full name is that one
  // alone.
  struct Case {
    const char* name;
    std::optional<std::string> version, build;
    std::optional<std::string> full;
  } cases[] = {
      {"a new version", "2.4", "45", "2.4 rv:45"},
      {"a new build alone", "2.3", "46", "2.3 rv:46"},
      {"equal version and build", "1.0", "1.0", "1.0"},
      {"a version without a build", "3.0", std::nullopt, "3.0"},
      {"a build without a version", std::nullopt, "7", "7"},
  };
  // The cases run in order on one defaults file, so each case's "before" is the state the previous
  // case left.
  launch();
  const State first = state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    State before = state();
    useVersions(c.version, c.build);
    // Read from the bundle directly, before launch() stores it in the defaults.
    EXPECT_EQ(HYMainBundle::getVersionFullName(), c.full);
    launch();
    State after = state();
    EXPECT_FALSE(after.firstLaunch);
    EXPECT_TRUE(after.afterInstall);
    EXPECT_EQ(after.versionFullName, c.full);
    EXPECT_TRUE(isIdentifier(after.uuid));
    EXPECT_NE(after.uuid, before.uuid);
    EXPECT_EQ(after.guuid, first.guuid);

    // Relaunching the same version clears afterInstall and keeps the UUID made for that version.
    launch();  // the same version again
    EXPECT_FALSE(state().afterInstall);
    EXPECT_EQ(state().uuid, after.uuid);
  }
}

// With neither version key, the full name is nullopt. Each launch is expected to count as a
// version change, removing the stored name and making a new UUID.
TEST_F(MainBundleTest, NoVersionKeysMeansAVersionChangeAtEveryLaunch) {
  launch();
  useVersions(std::nullopt, std::nullopt);
  EXPECT_EQ(HYMainBundle::getVersionFullName(), std::nullopt);
  std::optional<std::string> lastUuid = state().uuid;
  for (int i = 0; i < 2; ++i) {
    launch();
    State s = state();
    EXPECT_TRUE(s.afterInstall);
    EXPECT_EQ(s.versionFullName, std::nullopt);  // the stored one is removed
    EXPECT_TRUE(isIdentifier(s.uuid));
    EXPECT_NE(s.uuid, lastUuid);
    lastUuid = s.uuid;
  }
}

TEST_F(MainBundleTest, LaunchStateWithPartlyMissingDefaults) {
  // Defaults that know the app was launched but lack the rest.
  ns::UserDefaults::resetStandardForTesting();
  // everLaunched alone marks the app as launched before, so the launch step skips what it does
  // only at the first launch ever.
  ns::UserDefaults::standard()->setBool(true, "everLaunched");
  launch();
  State s = state();
  EXPECT_FALSE(s.firstLaunch);
  // GUUID_SELF is not stored by this launch, so getGUUID below has to make one and keep it for the
  // next call.
  EXPECT_EQ(s.guuid, std::nullopt);  // made only at the first launch ever
  EXPECT_TRUE(s.afterInstall);
  EXPECT_EQ(s.versionFullName, "2.3 rv:45");
  // The identifier is made on demand and kept.
  std::string made = HYMainBundle::getGUUID();
  EXPECT_TRUE(isIdentifier(made));
  EXPECT_EQ(HYMainBundle::getGUUID(), made);
  // getUUID returns the UUID_SELF that this launch stored.
  EXPECT_EQ(HYMainBundle::getUUID(), *s.uuid);
}

TEST_F(MainBundleTest, StoredIdentifierByKey) {
  auto defaults = ns::UserDefaults::standard();
  // An empty text and a number are both replaced with a new identifier, which is then stored under
  // the key. Only the non-empty text under "kept" is returned as it is.
  defaults->setObject(ns::str(""), "empty");
  defaults->setObject(ns::num(12), "number");
  defaults->setObject(ns::str("kept-value"), "kept");
  for (const char* key : {"empty", "missing", "number"}) {
    SCOPED_TRACE(key);
    std::string made = HYMainBundle::getUUIDWithKey(key);
    EXPECT_TRUE(isIdentifier(made));
    EXPECT_EQ(HYMainBundle::getUUIDWithKey(key), made);
    EXPECT_EQ(ns::textOf(defaults->objectForKey(key)), made);
  }
  EXPECT_EQ(HYMainBundle::getUUIDWithKey("kept"), "kept-value");
}

TEST_F(MainBundleTest, BundleInformation) {
  EXPECT_EQ(HYMainBundle::getIdentifier(), "com.test.app");
  EXPECT_EQ(HYMainBundle::getVersionName(), "2.3");
  EXPECT_EQ(HYMainBundle::getBuildCode(), "45");
  EXPECT_EQ(HYMainBundle::getDisplayName(), "Test App");
  // The state bar height is expected to be 20.0 here.
  EXPECT_EQ(HYMainBundle::getStateBarHeight(), 20.0);
  EXPECT_EQ(HYMainBundle::getScreenSize(), ui::Screen::main()->bounds().size);

  struct Case {
    std::optional<std::string_view> text;
    bool self;
  } cases[] = {{"com.test.app", true}, {"com.test.App", false}, {"com.test.app ", false}, {"", false},
               {std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.value_or("(null)"));
    EXPECT_EQ(HYMainBundle::isSelfApp(c.text), c.self);
  }

  // Missing keys, and values that are not texts, read as nil.
  useBundle({{"CFBundleShortVersionString", ns::num(3)}});
  EXPECT_EQ(HYMainBundle::getIdentifier(), std::nullopt);
  EXPECT_EQ(HYMainBundle::getVersionName(), std::nullopt);
  EXPECT_EQ(HYMainBundle::getDisplayName(), std::nullopt);
  EXPECT_FALSE(HYMainBundle::isSelfApp(""));
  EXPECT_FALSE(HYMainBundle::isSelfApp("com.test.app"));
}

TEST_F(MainBundleTest, KeychainTextsAreFormattedOnceAndKept) {
  // Both texts are a fixed prefix plus the bundle identifier.
  EXPECT_EQ(HYMainBundle::getKeychainAccount(), "Keychain_Account_com.test.app");
  EXPECT_EQ(HYMainBundle::getKeychainServiceForGUID(), "Keychain_Service_GUID_com.test.app");
  useBundle({{"CFBundleIdentifier", ns::str("com.other")}});
  // The texts are formatted once and cached, so a bundle change is seen only after resetForTesting
  // clears them.
  EXPECT_EQ(HYMainBundle::getKeychainAccount(), "Keychain_Account_com.test.app");
  HYMainBundle::resetForTesting();
  EXPECT_EQ(HYMainBundle::getKeychainServiceForGUID(), "Keychain_Service_GUID_com.other");
  useBundle({});
  HYMainBundle::resetForTesting();
  // A missing identifier is formatted as "(null)".
  EXPECT_EQ(HYMainBundle::getKeychainAccount(), "Keychain_Account_(null)");
}

TEST_F(MainBundleTest, DeviceIdentifierLivesInTheKeychain) {
  std::string id = HYMainBundle::getGUDID();
  EXPECT_TRUE(isIdentifier(id));
  EXPECT_EQ(HYMainBundle::getGUDID(), id);
  // The identifier is stored with the GUID service as service and the account text as account.
  EXPECT_EQ(keychain->copyPassword("Keychain_Service_GUID_com.test.app", "Keychain_Account_com.test.app"), id);
  // A later process finds the same one.
  HYMainBundle::resetForTesting();
  // After the reset the identifier comes back from the keychain, not from a new one being made.
  EXPECT_EQ(HYMainBundle::getGUDID(), id);
}

TEST_F(MainBundleTest, AFailedKeychainStoreKeepsOneIdentifierPerProcess) {
  // Every keychain store fails from here on. getGUDID still returns an identifier and logs a line
  // with the "getGUDID #" marker.
  keychain->setFailsStores(true);
  std::string id = HYMainBundle::getGUDID();
  EXPECT_TRUE(isIdentifier(id));
  EXPECT_TRUE(logged("getGUDID #"));
  EXPECT_FALSE(logged(id));  // the identifier itself is never logged
  EXPECT_EQ(HYMainBundle::getGUDID(), id);
  EXPECT_EQ(keychain->copyPassword("Keychain_Service_GUID_com.test.app", "Keychain_Account_com.test.app"),
            std::nullopt);

  // Even when the keychain works again within the process, the identifier
  // stays the one this process has handed out.
  keychain->setFailsStores(false);
  // A value stored directly in the keychain does not replace the identifier this process has
  // already handed out.
  keychain->storePassword("Keychain_Service_GUID_com.test.app", "Keychain_Account_com.test.app", "OTHER");
  EXPECT_EQ(HYMainBundle::getGUDID(), id);

  // A new process reads the keychain again.
  HYMainBundle::resetForTesting();
  // Only after the reset is "OTHER" read from the keychain.
  EXPECT_EQ(HYMainBundle::getGUDID(), "OTHER");
}

}  // namespace
