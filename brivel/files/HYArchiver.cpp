/*
 * Stores and loads keyed archives as files named after keys inside the store directory returned by
 * path. Every operation turns its key into a file through _filePathForKey, so a key it refuses
 * ends the operation with its failure answer before the disk is touched. Writing trims the key,
 * makes the parent directory and then archives. Reading catches the runtime exceptions of an
 * unreadable archive, logs their reason and answers nil, and the default and failure variants are
 * built on that plain read.
 */
#include "brivel/files/HYArchiver.h"

#include <filesystem>
#include <system_error>

#include "brivel/files/HYUtilFile.h"
#include "brivel/log/HYLogger.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/value.h"

namespace {

constexpr const char* kPosixErrorDomain = "NSPOSIXErrorDomain";

// A key leaves the store only through a ".." component; a NUL byte would cut
// the path short where the system reads it. Either is refused.
bool isRefusedKey(std::string_view key) {
  return key.find('\0') != std::string_view::npos || ns::pathHasParentComponent(key);
}

// Only the ends are trimmed: "/a/b/" becomes "a/b", and "///" becomes empty, which
// archiveRootObject_forKey then refuses.
std::string_view trimSlashes(std::string_view key) {
  while (!key.empty() && key.front() == '/') key.remove_prefix(1);
  while (!key.empty() && key.back() == '/') key.remove_suffix(1);
  return key;
}

rt::Ref<ns::Error> errorFrom(const std::error_code& ec) { return ns::Error::make(kPosixErrorDomain, ec.value(), ec.message()); }

}  // namespace

std::string HYArchiver::path() { return HYUtilFile::dataPath(kDirectoryName); }

std::optional<std::string> HYArchiver::_filePathForKey(std::string_view key) {
  if (isRefusedKey(key)) {
    HYLogF("refused archive key %@", std::string(key));
    return std::nullopt;
  }
  // The extension is appended to the whole key, so "a.b" is stored as "a.b.archive".
  return HYUtilFile::joinPath(path(), std::string(key) + "." + kExtension);
}

void HYArchiver::_createDirectoryForKey(std::string_view key) {
  auto file = _filePathForKey(key);
  if (!file) return;
  std::filesystem::path dir = std::filesystem::path(*file).parent_path();
  std::error_code ec;
  // With an error code, is_directory does not throw; a failed check answers false and lets
  // create_directories try, and it reports the failure.
  if (std::filesystem::is_directory(dir, ec)) return;
  std::filesystem::create_directories(dir, ec);
  if (ec) HYLogF("%@", errorFrom(ec));
}

bool HYArchiver::archiveRootObject_forKey(const rt::Id& object, std::string_view key) {
  // Only the write trims; the other operations hand the key to _filePathForKey as given.
  std::string_view trimmed = trimSlashes(key);
  if (trimmed.empty()) return false;
  auto file = _filePathForKey(trimmed);
  if (!file) return false;
  _createDirectoryForKey(trimmed);
  // An object that cannot be archived raises; the exception is caught here and answers false,
  // while the directory made above stays.
  try {
    return ns::KeyedArchiver::archiveRootObject(object, *file);
  } catch (const rt::Exception& e) {
    HYLogF("%@", e.reason());
    return false;
  }
}

rt::Id HYArchiver::unarchiveObjectForKey(std::string_view key) {
  auto file = _filePathForKey(key);
  if (!file) return nullptr;
  try {
    return ns::KeyedUnarchiver::unarchiveObjectWithFile(*file);
  } catch (const rt::Exception& e) {
    HYLogF("%@", e.reason());
    return nullptr;
  }
}

rt::Id HYArchiver::unarchiveObjectForKey_defaultObject(std::string_view key,
                                                       const std::function<rt::Id()>& defaultObject) {
  if (rt::Id stored = unarchiveObjectForKey(key)) return stored;
  // Nil from a malformed archive and nil from a missing file look alike here, so either one brings
  // in the default.
  return defaultObject ? defaultObject() : nullptr;
}

rt::Id HYArchiver::unarchiveObjectForKey_failure(std::string_view key, const std::function<void()>& failure) {
  if (rt::Id stored = unarchiveObjectForKey(key)) return stored;
  if (failure) failure();
  return nullptr;
}

bool HYArchiver::archiveExistsForKey(std::string_view key) {
  auto file = _filePathForKey(key);
  return file && HYUtilFile::isExist(*file);
}

bool HYArchiver::removeArchiveForKey(std::string_view key) {
  auto file = _filePathForKey(key);
  if (!file) return false;
  if (!HYUtilFile::isExist(*file)) return true;
  std::error_code ec;
  std::filesystem::remove_all(*file, ec);
  if (ec) {
    HYLogF("%@", errorFrom(ec));
    return false;
  }
  return true;
}

RT_DEFINE_CLASS_PLAIN(HYArchiver)
