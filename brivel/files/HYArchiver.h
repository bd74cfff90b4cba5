// Objects stored as keyed archives, one file per key, under
// Documents/".Archiver": the key "user" is ".Archiver/user.archive", the key
// "a/b" is ".Archiver/a/b.archive". Class operations only; everything lives
// in files.
//
// Keys name files inside the store and nowhere else: a key with a ".."
// path component or a NUL byte is refused (a log line and the failure
// answer of the operation); "a..b" is an ordinary key.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/runtime/runtime.h"

class HYArchiver : public rt::Object {
  RT_CLASS(HYArchiver, rt::Object)
 public:
  static constexpr const char* kDirectoryName = ".Archiver";
  static constexpr const char* kExtension = "archive";

  // The store directory.
  static std::string path();
  // The file of a key, the key used as given; nullopt for a refused key.
  static std::optional<std::string> _filePathForKey(std::string_view key);
  // Creates the directory that holds the key's file, with its missing
  // parents; a failure is logged.
  static void _createDirectoryForKey(std::string_view key);

  // Trims "/" from both ends of the key and stores the object's archive as
  // the key's file (written atomically). False for an empty or refused key,
  // a failed write, or an object that cannot be archived (logged).
  static bool archiveRootObject_forKey(const rt::Id& object, std::string_view key);
  // The root object of the key's file; nil when there is none or it cannot
  // be read (a malformed archive is logged).
  static rt::Id unarchiveObjectForKey(std::string_view key);
  // The stored object; when there is none, the callback's answer (nil for
  // no callback).
  static rt::Id unarchiveObjectForKey_defaultObject(std::string_view key, const std::function<rt::Id()>& defaultObject);
  // The stored object; when there is none, calls the callback (when there is
  // one) and answers nil.
  static rt::Id unarchiveObjectForKey_failure(std::string_view key, const std::function<void()>& failure);
  static bool archiveExistsForKey(std::string_view key);
  // True when there is no archive for the key; otherwise removes its file
  // and answers whether that worked (a failure is logged). False for a
  // refused key.
  static bool removeArchiveForKey(std::string_view key);
};
