// What the container knows of the running app: the bundle's information
// (identifier, version, build, display name), the screen size, the launch
// state recorded in the user defaults at every start, and the device
// identifier kept in the keychain.
//
// Launch-state keys of the standard user defaults:
//   "everLaunched"            true once the app has ever been launched
//   "firstLaunch"             true during the first launch ever
//   "GUUID_SELF"              identifier made at the first launch ever
//   "versionFullName"         full version name of the latest version change
//   "firstLaunchAfterInstall" true during the first launch of a version
//   "UUID_SELF"               identifier made at each such launch
// Keychain item: service "Keychain_Service_GUID_<bundle id>", account
// "Keychain_Account_<bundle id>", the device identifier as its password.
//
// Class operations only. Thread-safe: the cached keychain texts and the
// device identifier are made under a lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/runtime.h"

class HYMainBundle : public rt::Object {
  RT_CLASS(HYMainBundle, rt::Object)
 public:
  static constexpr const char* kEverLaunched = "everLaunched";
  static constexpr const char* kFirstLaunch = "firstLaunch";
  static constexpr const char* kFirstLaunchAfterInstall = "firstLaunchAfterInstall";
  static constexpr const char* kVersionFullName = "versionFullName";
  static constexpr const char* kGUUID = "GUUID_SELF";
  static constexpr const char* kUUID = "UUID_SELF";

  // Records the launch state of this start in the user defaults. Run once
  // per process by the boot sequence, before the bridge registry registers
  // its objects.
  static void initializeLaunchState();

  static bool isFirstLaunch();                     // "firstLaunch", false when absent
  static bool isFirstLaunchAfterVersionChanged();  // "firstLaunchAfterInstall", false when absent

  // "CFBundleIdentifier"; nil when absent or not a text (so for the others).
  static std::optional<std::string> getIdentifier();
  // The text equals the bundle identifier exactly; false when either is
  // missing.
  static bool isSelfApp(std::optional<std::string_view> text);
  static std::optional<std::string> getVersionName();  // "CFBundleShortVersionString"
  static std::optional<std::string> getBuildCode();    // "CFBundleVersion"
  // The short version when it equals the build, else "<short> rv:<build>";
  // the one that is present when only one is; nil when neither is.
  static std::optional<std::string> getVersionFullName();
  static std::optional<std::string> getDisplayName();  // "CFBundleDisplayName"

  static rt::Size getScreenSize();  // the main screen's bounds
  static double getStateBarHeight() { return 20.0; }

  // The keychain texts, formatted with the bundle identifier on first use and
  // kept for the life of the process.
  static std::string getKeychainAccount();
  static std::string getKeychainServiceForGUID();
  // The device identifier: the keychain's, or a new one stored there. When
  // the store fails, the new identifier is kept in memory and answered for
  // the rest of the process (with a log line), so that the process keeps one
  // identifier.
  static std::string getGUDID();

  // The identifier stored under the key in the user defaults; a new one is
  // made and stored when it is missing or empty.
  static std::string getUUIDWithKey(std::string_view key);
  static std::string getGUUID() { return getUUIDWithKey(kGUUID); }
  static std::string getUUID() { return getUUIDWithKey(kUUID); }

  // Forgets the cached keychain texts and the in-memory identifier, as a new
  // process would.
  static void resetForTesting();
};
