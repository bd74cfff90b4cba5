// User defaults: the app's settings as property-list values, kept in memory
// and written through to "<bundle identifier>.plist" under
// Library/Preferences of the app home at every change (the whole file,
// atomically, mode 0600), so that a later start of the process reads what an
// earlier one stored.
//
// A file that cannot be read as a property-list dictionary is kept aside as
// "<file>.corrupt" (never overwritten) with a log line, and the defaults
// start empty. A value that has no property-list form is refused with a log
// line and leaves the defaults unchanged. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/value.h"

namespace ns {

class UserDefaults final : public rt::Object {
  RT_CLASS_NAMED(UserDefaults, "NSUserDefaults", rt::Object)
 public:
  // The defaults of the process, made on first use from the current app home
  // and bundle identifier.
  static Ref<UserDefaults> standard();
  // Drops the standard defaults; the next standard() reads the file again,
  // as a new process start would.
  static void resetStandardForTesting();
  // The file the standard defaults use.
  static std::string standardPath();

  // Defaults kept in the file at `path` (read now when it exists).
  explicit UserDefaults(std::string path);

  // A copy of the stored value; nil when absent.
  Id objectForKey(std::string_view key) const;
  // The stored text; nil when absent or not a text.
  Ref<String> stringForKey(std::string_view key) const;
  // Numbers and texts read as the platform reads them ("YES", "12", "2.5");
  // anything else, or nothing, is false / 0 / 0.0.
  bool boolForKey(std::string_view key) const;
  int64_t integerForKey(std::string_view key) const;
  double doubleForKey(std::string_view key) const;

  // Stores a copy of the value (nil removes the key) and writes the file.
  // Answers false, changing nothing, for a value with no property-list form.
  bool setObject(const Id& value, std::string_view key);
  void setBool(bool value, std::string_view key);
  void setInteger(int64_t value, std::string_view key);
  void setDouble(double value, std::string_view key);
  void removeObjectForKey(std::string_view key);
  // Stores several values (nil removes the key) with one write of the file,
  // none when nothing changes. A value with no property-list form is refused
  // (log line) and the others are stored; answers false when one was refused.
  bool setObjects(const std::vector<std::pair<std::string, Id>>& values);

  // How many times the file has been written since these defaults were made.
  uint64_t writeCount() const;

  // Writes the file again when an earlier write failed; answers whether the
  // file now holds the defaults.
  bool synchronize();
  // A copy of every stored value.
  Ref<Dictionary> dictionaryRepresentation() const;

  const std::string& path() const { return path_; }

 private:
  void load();
  bool writeLocked();

  std::string path_;
  mutable std::mutex mutex_;
  Ref<Dictionary> values_;
  bool dirty_ = false;
  uint64_t writes_ = 0;
  // Set when a corrupt file could not be moved aside: the defaults then live
  // in memory only, so that the file is never overwritten.
  bool readOnly_ = false;
};

}  // namespace ns
