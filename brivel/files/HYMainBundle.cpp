/*
 * Answers facts about the running app from the main bundle's information dictionary, records each
 * launch's state in the standard user defaults, and keeps a device identifier in the keychain. The
 * launch state is collected as a list of key changes and written in one call. The keychain service
 * and account texts are formatted once and cached in a process-wide ProcessState. One mutex guards
 * that cache, and getGUDID also holds it while it reads or makes the identifier.
 */
#include "brivel/files/HYMainBundle.h"

#include <mutex>

#include "brivel/log/HYLogger.h"
#include "brivel/utils/HYUtilDevice.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/format.h"
#include "platform/foundation/keychain.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/view.h"

namespace {

// Caches shared by all callers in the process; every field is read or written only while holding
// mutex.
struct ProcessState {
  std::mutex mutex;
  std::optional<std::string> keychainAccount;
  std::optional<std::string> keychainService;
  // The identifier made when the keychain refused to store it.
  std::optional<std::string> unstoredDeviceId;
};

ProcessState& processState() {
  // A function-local static, so it is built once, on the first call, and that first build is
  // thread-safe.
  static ProcessState state;
  return state;
}

std::optional<std::string> infoText(std::string_view key) {
  return ns::textOf(ns::Bundle::main()->infoDictionary()->objectForKey(key));
}

// The bundle's own lookup of an information key (no localized tables here).
std::optional<std::string> localizedInfoText(std::string_view key) {
  return ns::textOf(ns::Bundle::main()->objectForInfoDictionaryKey(key));
}

// A text for "%@": the text, or nil (written "(null)").
rt::Id textArg(const std::optional<std::string>& text) { return text ? rt::Id(ns::str(*text)) : nullptr; }

rt::Ref<ns::UserDefaults> defaults() { return ns::UserDefaults::standard(); }

}  // namespace

void HYMainBundle::initializeLaunchState() {
  auto store = defaults();
  // Every change of the step is stored with one write of the file.
  std::vector<std::pair<std::string, rt::Id>> changes;
  // On the very first launch "everLaunched" is absent and reads as false, so the else branch marks
  // it and makes the GUUID. On every later launch only "firstLaunch" is set back to false, and the
  // GUUID is never touched again.
  if (store->boolForKey(kEverLaunched)) {
    changes.emplace_back(kFirstLaunch, ns::boolean(false));
  } else {
    changes.emplace_back(kEverLaunched, ns::boolean(true));
    changes.emplace_back(kFirstLaunch, ns::boolean(true));
    changes.emplace_back(kGUUID, ns::str(HYUtilDevice::createUUID()));
  }

  std::optional<std::string> full = getVersionFullName();
  std::optional<std::string> stored = ns::textOf(store->stringForKey(kVersionFullName));
  // Example: the full name is "2.1 rv:310" and the stored one is "2.1 rv:305", so the else branch
  // runs. If either value is missing, the names can't match, so that launch also counts as a
  // version change and a new UUID_SELF is made.
  if (full && stored && *full == *stored) {
    changes.emplace_back(kFirstLaunchAfterInstall, ns::boolean(false));
  } else {
    // No full version name removes the stored one.
    changes.emplace_back(kVersionFullName, full ? rt::Id(ns::str(*full)) : nullptr);
    changes.emplace_back(kFirstLaunchAfterInstall, ns::boolean(true));
    changes.emplace_back(kUUID, ns::str(HYUtilDevice::createUUID()));
  }
  store->setObjects(changes);
}

bool HYMainBundle::isFirstLaunch() { return defaults()->boolForKey(kFirstLaunch); }

bool HYMainBundle::isFirstLaunchAfterVersionChanged() { return defaults()->boolForKey(kFirstLaunchAfterInstall); }

std::optional<std::string> HYMainBundle::getIdentifier() { return infoText("CFBundleIdentifier"); }

bool HYMainBundle::isSelfApp(std::optional<std::string_view> text) {
  auto identifier = getIdentifier();
  return text && identifier && *text == *identifier;
}

std::optional<std::string> HYMainBundle::getVersionName() { return infoText("CFBundleShortVersionString"); }

std::optional<std::string> HYMainBundle::getBuildCode() { return localizedInfoText("CFBundleVersion"); }

std::optional<std::string> HYMainBundle::getVersionFullName() {
  auto version = localizedInfoText("CFBundleShortVersionString");
  auto build = localizedInfoText("CFBundleVersion");
  // Example: version "2.1" with build "2.1" gives "2.1", while version "2.1" with build "305"
  // gives "2.1 rv:305".
  if (version && build) return *version == *build ? *version : ns::format("%@ rv:%@", *version, *build);
  return version ? version : build;
}

std::optional<std::string> HYMainBundle::getDisplayName() { return infoText("CFBundleDisplayName"); }

rt::Size HYMainBundle::getScreenSize() { return ui::Screen::main()->bounds().size; }

std::string HYMainBundle::getKeychainAccount() {
  ProcessState& state = processState();
  std::lock_guard lock(state.mutex);
  // Without a bundle identifier the nil form is cached, and it stays cached until resetForTesting.
  if (!state.keychainAccount) state.keychainAccount = ns::format("Keychain_Account_%@", textArg(getIdentifier()));
  return *state.keychainAccount;
}

std::string HYMainBundle::getKeychainServiceForGUID() {
  ProcessState& state = processState();
  std::lock_guard lock(state.mutex);
  if (!state.keychainService) state.keychainService = ns::format("Keychain_Service_GUID_%@", textArg(getIdentifier()));
  return *state.keychainService;
}

std::string HYMainBundle::getGUDID() {
  // Both texts are fetched before the lock below is taken, because each getter locks the same
  // non-recursive mutex itself.
  const std::string service = getKeychainServiceForGUID();
  const std::string account = getKeychainAccount();
  ProcessState& state = processState();
  // One identifier per process: the lock keeps two first callers from
  // making two.
  std::lock_guard lock(state.mutex);
  // Once the keychain has refused an identifier, the in-memory one is answered without asking the
  // keychain again.
  if (state.unstoredDeviceId) return *state.unstoredDeviceId;
  auto keychain = ns::KeychainStore::shared();
  if (auto stored = keychain->copyPassword(service, account)) return *stored;
  std::string fresh = HYUtilDevice::createUUID();
  // A stored identifier is not cached in memory, so each later call reads it back from the
  // keychain.
  if (!keychain->storePassword(service, account, fresh)) {
    HYLogF("the keychain did not store the device identifier; it is kept in memory for this process");
    state.unstoredDeviceId = fresh;
  }
  return fresh;
}

std::string HYMainBundle::getUUIDWithKey(std::string_view key) {
  auto store = defaults();
  // An empty stored text counts as missing and is replaced by a fresh identifier.
  if (auto stored = ns::textOf(store->stringForKey(key)); stored && !stored->empty()) return *stored;
  std::string fresh = HYUtilDevice::createUUID();
  store->setObject(ns::str(fresh), key);
  return fresh;
}

void HYMainBundle::resetForTesting() {
  ProcessState& state = processState();
  std::lock_guard lock(state.mutex);
  state.keychainAccount.reset();
  state.keychainService.reset();
  state.unstoredDeviceId.reset();
}

RT_DEFINE_CLASS_PLAIN(HYMainBundle)
