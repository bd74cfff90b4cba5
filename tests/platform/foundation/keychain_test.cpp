/*
 * Runs the file-backed and in-memory keychain stores through one shared scenario, and checks which
 * store the process-wide shared instance is. Each test points the sandbox home at a fresh scratch
 * directory, so the file store's default path falls inside it. Each test also clears any
 * shared-store override before and after it runs, so no replacement leaks into other tests. The
 * file-store tests also check the permissions left on the file and its directory, how a corrupt
 * file is handled, and that secrets stay out of the log.
 */
#include "platform/foundation/keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/foundation/sandbox.h"
#include "tests/support/temp_home.h"

using namespace ns;
namespace fs = std::filesystem;

namespace {

class KeychainTest : public testing::Test {
 protected:
  // The home must point inside the scratch directory before any store computes its default path.
  // The shared store is reset so an instance from an earlier test is not reused.
  void SetUp() override {
    root_ = scratch_.path();
    Sandbox::setHomeForTesting((root_ / "home").string());
    KeychainStore::setSharedForTesting(nullptr);
  }
  void TearDown() override {
    KeychainStore::setSharedForTesting(nullptr);
    Sandbox::setHomeForTesting(std::nullopt);
  }
  // The 07777 mask keeps only the permission bits and drops the file-type bits. A failed stat
  // gives 0, which never equals an expected mode.
  static unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  fs::path root_;
  TempDir scratch_{"keychain-test"};
};

// The same behaviour from both stores.
void exerciseStore(KeychainStore& store, const std::function<KeychainStore&()>& reopen) {
  const std::string service = "Keychain_Service_GUID_com.zolvan.customer";
  const std::string account = "Keychain_Account_com.zolvan.customer";
  // A fresh store has no such item, so the copy reports absence.
  EXPECT_FALSE(store.copyPassword(service, account));
  EXPECT_TRUE(store.storePassword(service, account, "first"));
  // A second store under the same service and account replaces the value; the reads below expect
  // this later value.
  EXPECT_TRUE(store.storePassword(service, account, "8F2C3D4E-0000-4000-8000-00000000ABCD"));  // update
  EXPECT_TRUE(store.storePassword(service, "other account", "x"));
  EXPECT_TRUE(store.storePassword("other service", account, "y"));
  // Four bytes, including a NUL and 0xff, so the value must be kept as a byte string rather than a
  // C string.
  std::string binary("\0\xff p", 4);
  EXPECT_TRUE(store.storePassword("binary", "secret", binary));

  // In the file test, reopen builds a new instance that must read from disk; in the memory test it
  // returns the same store.
  KeychainStore& again = reopen();
  EXPECT_EQ(again.copyPassword(service, account), "8F2C3D4E-0000-4000-8000-00000000ABCD");
  EXPECT_EQ(again.copyPassword(service, "other account"), "x");
  EXPECT_EQ(again.copyPassword("other service", account), "y");
  EXPECT_EQ(again.copyPassword("binary", "secret"), binary);
  // Items are keyed by the pair, and this pair was never stored.
  EXPECT_FALSE(again.copyPassword("other service", "other account"));

  EXPECT_TRUE(again.deletePassword(service, account));
  // Deleting an item that is already gone still reports success.
  EXPECT_TRUE(again.deletePassword(service, account));  // already gone
  EXPECT_FALSE(reopen().copyPassword(service, account));
  EXPECT_EQ(reopen().copyPassword(service, "other account"), "x");
}

TEST_F(KeychainTest, FileStoreKeepsItemsAcrossInstances) {
  std::string path = FileKeychainStore::defaultPath();
  EXPECT_EQ(path, (root_ / "home" / "Library" / "Keychains" / "keychain.plist").string());
  FileKeychainStore store(path);
  std::unique_ptr<FileKeychainStore> fresh;
  exerciseStore(store, [&]() -> KeychainStore& {
    fresh = std::make_unique<FileKeychainStore>(path);
    return *fresh;
  });
  EXPECT_EQ(modeOf(path), 0600u);
  EXPECT_EQ(modeOf(fs::path(path).parent_path()), 0700u);
}

TEST_F(KeychainTest, MemoryStoreBehavesTheSame) {
  MemoryKeychainStore store;
  exerciseStore(store, [&]() -> KeychainStore& { return store; });
  // From here stores fail; the copy also answers nothing because this pair was never stored.
  store.setFailsStores(true);
  EXPECT_FALSE(store.storePassword("s", "a", "p"));
  EXPECT_FALSE(store.copyPassword("s", "a"));
}

TEST_F(KeychainTest, SharedStoreIsTheFileStoreUnlessReplaced) {
  auto shared = KeychainStore::shared();
  // With no override, shared() yields a file store, and later calls return the same pointer.
  EXPECT_TRUE(std::dynamic_pointer_cast<FileKeychainStore>(shared));
  EXPECT_EQ(KeychainStore::shared(), shared);
  auto memory = std::make_shared<MemoryKeychainStore>();
  KeychainStore::setSharedForTesting(memory);
  EXPECT_EQ(KeychainStore::shared(), memory);
}

TEST_F(KeychainTest, ACorruptFileIsKeptAsideAndSecretsAreNeverLogged) {
  std::string path = FileKeychainStore::defaultPath();
  FileKeychainStore store(path);
  ASSERT_TRUE(store.storePassword("s", "a", "hunter2-secret"));

  // Replaces the file behind the open store's back with bytes that are not a valid store.
  std::ofstream(path, std::ios::trunc) << "garbage";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(store.copyPassword("s", "a"));
  // Reading fails, yet a new store still succeeds; the unreadable contents are kept at path +
  // ".corrupt".
  EXPECT_TRUE(store.storePassword("s", "a", "hunter3-secret"));
  // A write that cannot happen is reported without the secret.
  FileKeychainStore nowhere("/proc/no-such-dir/keychain.plist");
  EXPECT_FALSE(nowhere.storePassword("s", "a", "hunter4-secret"));
  std::string log = testing::internal::GetCapturedStderr();

  std::stringstream aside;
  aside << std::ifstream(path + ".corrupt").rdbuf();
  EXPECT_EQ(aside.str(), "garbage");
  EXPECT_EQ(store.copyPassword("s", "a"), "hunter3-secret");
  EXPECT_NE(log.find("Keychain"), std::string::npos);
  // The log names the keychain but contains no part of any stored secret.
  EXPECT_EQ(log.find("hunter"), std::string::npos) << log;
}

}  // namespace
