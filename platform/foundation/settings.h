// The app's settings: hosts, the API's credential and CA file, timeouts, the
// service keys and app ids, return schemes and the domains the app tests.
//
// Sources, each overriding the ones before it:
//   1. built-in defaults: the bundle resource "settings.json";
//   2. a settings file: the one named with useSettingsFile() or, without one,
//      "settings.json" in the app home. It is read only when it is a regular
//      file of ours with mode 0600 or stricter (a symbolic link, a file of
//      another user, or one that group or others may read is refused, with
//      a log line or as useSettingsFile()'s answer): it may hold credentials;
//   3. environment variables: "ZOLVAN_" and the key in upper case with dots
//      as underscores ("api.caFile" -> ZOLVAN_API_CAFILE);
//   4. overrides: values given on the app binary's command line, and tests'.
// Both files hold one JSON object of key -> text, number, boolean or array of
// texts. An environment value is text; a list in it is comma-separated.
// A value of a settings file or the environment whose kind does not fit the
// built-in default of its key (a text where a number belongs, say) is
// refused with one log line naming the key (never the value), and the
// default is used.
//
// Values are never logged or traced; describe() names keys and where each
// value came from, never the values. Thread-safe.
//
// The keys (built-in defaults in resources/settings.json):
//   webapp.host              host and port of the web app ("127.0.0.1:8080")
//   webapp.scheme            "http" (the default) or "https": the start page
//                            is "<scheme>://<host>/?from=iOS"
//   api.base                 the API's HTTPS root, without a trailing slash
//   api.caFile               CA file the HTTP client trusts ("": the system's)
//   api.basicCredential      the 28 base64 characters after "Basic "
//   http.timeoutSeconds      default request time-out
//   http.postTimeoutSeconds  the API helper's POST time-out (10)
//   net.maxBodyBytesInFlight the response-body bytes that all loads, and the
//                            readers of finished bodies until they let them
//                            go, may hold at once (256 MiB; 0: no bound)
//   reachability.intervalSeconds   re-check period of the reachability monitor
//   stat.appId, share.appKey, weibo.appKey, weibo.appSecret,
//   weibo.redirectUri, wechat.appId, wechat.appSecret, qq.appId, qq.appKey,
//   amap.apiKey, push.apiKey the service identities
//   alipay.scheme, unionpay.scheme   return schemes ("customerv2",
//                            "UPPZolVan"); WeChat returns through the
//                            scheme that is its AppID (wechat.appId)
//   platform.domain, unionpay.domains (a list), baidu.domain
//                            the domains the main web controller tests
//   kit.wechat.installed, kit.qq.installed   the simulated kits' answers
//   manifest.maxFetches      manifests that one manifest-tree fetch may start
//                            (1000)
//   web.engine               the app's page engine: "webkit" (WebKitGTK, needs a
//                            display) or "duktape" (headless)
//   web.scriptBudgetMs       how long one entry into a page's script may run
//                            before the engine ends it (5000; 0: no limit)
//   bridge.maxBatchBytes     longest fetched batch of page calls read (16 MiB)
//   bridge.pumpSliceMs       time after which a pump yields to the run loop (50)
//   bridge.slowHandlerMs     a bridge handler running longer is logged (50)
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

namespace ns {

class Settings {
 public:
  // The process's settings, read on first use.
  static Settings& shared();

  // The value's text form ("" when unset): numbers in their shortest decimal
  // form, booleans "1" or "0", a list joined with commas.
  std::string text(std::string_view key) const;
  // A number, or a text that is one whole decimal number; otherwise (unset,
  // or unreadable, which is logged by key) the fallback.
  double number(std::string_view key, double fallback = 0) const;
  // true, a non-zero number, or the text "1", "true" or "yes" (any case);
  // false, 0, "0", "false", "no"; anything else (or unset) is the fallback.
  bool boolean(std::string_view key, bool fallback = false) const;
  // An array's texts, or a text split at commas (items trimmed, empty items
  // dropped); empty when unset.
  std::vector<std::string> list(std::string_view key) const;
  bool has(std::string_view key) const;

  // Reads this settings file instead of the one in the app home; nullopt
  // goes back to the home's. Reloads at once, and answers why the file
  // cannot be used (then only the defaults, the environment and the
  // overrides count); nullopt when it is read, or when the home's is
  // missing (it need not be there).
  std::optional<std::string> useSettingsFile(std::optional<std::string> path);
  // The settings file read or looked for.
  std::string filePath() const;
  // The keys of the settings file that name no setting (no built-in
  // default has them), sorted.
  std::vector<std::string> unknownFileKeys() const;
  // Reads the defaults and the settings file again (the environment is read
  // at every look-up).
  void reload();

  // A command-line value: wins over every file and the environment.
  void setCommandLineValue(const std::string& key, std::string value);
  // A test's value (nil removes it); wins like a command-line value.
  void setOverrideForTesting(const std::string& key, Id value);
  void clearOverridesForTesting();

  // Grows whenever the files are read again or a command-line or test value
  // changes: a reader may keep what it read while it stays the same (the
  // environment is not watched).
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  // "key (source)" lines for every key that has a value, sorted; values are
  // never shown.
  std::string describe() const;
  // Where the value of `key` comes from, for a message: "the built-in
  // defaults", "the settings file <path>", "ZOLVAN_<KEY>", "the command
  // line"; "" when the key has no value.
  std::string originOf(std::string_view key) const;

  // The environment variable that overrides `key`.
  static std::string environmentName(std::string_view key);
  // Reads a settings file: nil when it is missing (and `missingIsNormal` is
  // false), not a regular file of ours with mode 0600 or stricter, too large,
  // or not one JSON object. The reason goes to `refusal` when given, and to
  // a log line naming the path otherwise.
  static Ref<Dictionary> readProtectedFile(const std::string& path, bool missingIsNormal,
                                           std::string* refusal = nullptr);

  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

 private:
  Settings() = default;
  enum class Source { Default, File, Environment, Override };
  struct Found {
    Id value;  // a text for environment values
    Source source;
  };
  std::optional<Found> find(std::string_view key) const;
  // `refusal`: where the reason goes when the settings file cannot be used
  // (a log line otherwise).
  void loadLocked(std::string* refusal = nullptr) const;
  // Drops the file's values whose kind does not fit their defaults.
  void refuseMistypedFileValuesLocked(const std::string& path) const;
  // Whether an environment value fits the default of `key` (a refusal is
  // logged once per key).
  bool environmentValueFitsLocked(std::string_view key, const std::string& value) const;

  mutable std::mutex mutex_;
  std::atomic<uint64_t> generation_{0};
  mutable bool loaded_ = false;
  mutable Ref<Dictionary> defaults_;
  mutable Ref<Dictionary> file_;
  mutable std::string filePath_;  // the settings file read (or looked for)
  std::optional<std::string> explicitFile_;
  std::map<std::string, Id, std::less<>> overrides_;
  mutable std::map<std::string, std::string, std::less<>> refusedEnvironment_;  // key -> the value refused
};

}  // namespace ns
