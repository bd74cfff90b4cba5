// The keychain: generic-password items, each addressed by a service and an
// account text, whose password is a secret text.
//
// The shared store is file-backed: one property-list file under Library of
// the app home (Library/Keychains/keychain.plist; the directory mode 0700,
// the file mode 0600, written atomically at every change), so items survive
// restarts. The file is protected by its mode alone, as the project keeps
// every secret file. Tests put an in-memory store in its place.
//
// Passwords are never logged. Thread-safe.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ns {

class KeychainStore {
 public:
  virtual ~KeychainStore() = default;

  // The password of the item; nullopt when there is none or it cannot be
  // read.
  virtual std::optional<std::string> copyPassword(const std::string& service, const std::string& account) = 0;
  // Adds the item or replaces its password; false when it could not be
  // stored (the store is then unchanged).
  virtual bool storePassword(const std::string& service, const std::string& account, const std::string& password) = 0;
  // Removes the item; true when it is gone afterwards (also when there was
  // none).
  virtual bool deletePassword(const std::string& service, const std::string& account) = 0;

  // The process's store: a FileKeychainStore at its default path unless a
  // test has set another one.
  static std::shared_ptr<KeychainStore> shared();
  // Nil goes back to the file-backed store.
  static void setSharedForTesting(std::shared_ptr<KeychainStore> store);
};

class FileKeychainStore final : public KeychainStore {
 public:
  // Library/Keychains/keychain.plist of the current app home.
  static std::string defaultPath();
  explicit FileKeychainStore(std::string path);

  std::optional<std::string> copyPassword(const std::string& service, const std::string& account) override;
  bool storePassword(const std::string& service, const std::string& account, const std::string& password) override;
  bool deletePassword(const std::string& service, const std::string& account) override;

  const std::string& path() const { return path_; }

 private:
  using Items = std::map<std::pair<std::string, std::string>, std::string>;
  // The file's items; nullopt when the file exists but cannot be read as a
  // keychain (it is then moved aside, or left alone and changes refused).
  std::optional<Items> readLocked();
  bool writeLocked(const Items& items);

  std::string path_;
  std::mutex mutex_;
};

class MemoryKeychainStore final : public KeychainStore {
 public:
  std::optional<std::string> copyPassword(const std::string& service, const std::string& account) override;
  bool storePassword(const std::string& service, const std::string& account, const std::string& password) override;
  bool deletePassword(const std::string& service, const std::string& account) override;

  // Makes every later store fail, as a locked keychain would.
  void setFailsStores(bool fails);

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  bool failsStores_ = false;
};

}  // namespace ns
