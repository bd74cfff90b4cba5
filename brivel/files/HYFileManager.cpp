/*
 * Resolves caller paths against the sandbox base directories and wraps the platform file manager
 * for testing, listing, reading, writing, copying, moving and removing items. Most operations
 * first pass the path through absolutePath, which refuses a NUL byte or a ".." component, keeps a
 * path already inside a base directory and places any other path under Documents. Operations that
 * change the disk use resolveForChange, which also refuses a base directory itself. Writes go
 * through a temporary file beside the target that is swapped in or placed without replacing, and
 * copies and moves over an existing item build the new one beside it first. The base directories
 * are read once and cached behind a mutex; the stat-based sizes and the extended-attribute calls
 * use the path as given instead.
 */
#include "brivel/files/HYFileManager.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>

#include "brivel/files/HYUtilFile.h"
#include "brivel/utils/HYTaskQueue.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/device.h"
#include "platform/foundation/file_manager.h"
#include "platform/foundation/file_util.h"
#include "platform/foundation/format.h"
#include "platform/foundation/json.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/sandbox.h"
#include "platform/foundation/utf8.h"
#include "platform/media/image_metadata.h"
#include "platform/net/escape.h"

namespace {

using FM = ns::FileManager;
using rt::Id;
using rt::Ref;

// --- Base directories, worked out once per process -------------------------

struct BaseDirectories {
  // The sandbox paths as read on the first call to bases; they stay fixed until resetForTesting
  // clears the cache.
  std::string applicationSupport, caches, documents, library, temporary;
  std::vector<std::string> longestFirst;  // the five above and the main bundle's
};

// Allocated and never freed, so the mutex and the cache stay usable during static destruction at
// exit.
std::mutex& baseMutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::optional<BaseDirectories>& baseCache() {
  static auto* cache = new std::optional<BaseDirectories>;
  return *cache;
}

// Answers a copy of the cache, filling it under the lock on the first call, so the sandbox is
// asked once per process or once after each resetForTesting.
BaseDirectories bases() {
  std::lock_guard lock(baseMutex());
  auto& cache = baseCache();
  if (!cache) {
    BaseDirectories b;
    b.applicationSupport = ns::Sandbox::applicationSupport();
    b.caches = ns::Sandbox::caches();
    b.documents = ns::Sandbox::documents();
    b.library = ns::Sandbox::library();
    b.temporary = ns::Sandbox::tmp();
    // The main bundle's resources directory is part of the list but not of the cached fields;
    // pathForMainBundleDirectory asks the bundle every time.
    b.longestFirst = {b.applicationSupport, b.caches, b.documents, b.library,
                      ns::Bundle::main()->resourcesDirectory(), b.temporary};
    // Longest first, so absoluteDirectoryForPath picks the most specific base: were Library
    // "/app/Library" and Caches "/app/Library/Caches", a path under Caches would match Caches
    // before Library. stable_sort keeps the listed order among bases of equal length.
    std::stable_sort(b.longestFirst.begin(), b.longestFirst.end(),
                     [](const std::string& x, const std::string& y) { return x.size() > y.size(); });
    cache = std::move(b);
  }
  return *cache;
}

bool hasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The path lies in the directory: it is the directory, or continues it
// after a "/". A bare text prefix would take "Documents2" for "Documents".
bool liesIn(std::string_view path, std::string_view dir) {
  if (path.size() < dir.size() || path.compare(0, dir.size(), dir) != 0) return false;
  // With dir "/d/Docs", both "/d/Docs" and "/d/Docs/x" lie in it and "/d/Docs2" does not; a dir
  // ending in "/" needs no separator after it.
  return path.size() == dir.size() || path[dir.size()] == '/' || dir.back() == '/';
}

std::string trimmedTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// The resolved path of an operation that changes the disk: a base directory
// itself is never created over, replaced, moved or removed.
std::optional<std::string> resolveForChange(std::string_view path) {
  auto resolved = HYFileManager::absolutePath(path);
  if (!resolved) return std::nullopt;
  // "Documents/." and "Documents//" name Documents too.
  std::string trimmed = trimmedTrailingSlashes(std::filesystem::path(*resolved).lexically_normal().string());
  for (const auto& base : HYFileManager::absoluteDirectories())
    if (trimmed == trimmedTrailingSlashes(base)) return std::nullopt;
  return resolved;
}

std::string stringOf(std::string_view s) { return std::string(s); }

void raiseInvalidPathIfDirectory(std::string_view path) {
  // Raises rather than answering false, so a target that looks like a directory stops the
  // operation before anything is resolved or written.
  if (!path.empty() && path.back() == '/') rt::raise(HYFileManager::kInvalidPath, "file path can't have a trailing '/'.");
}

// The file type of an already resolved path; nil when it cannot be examined.
Id fileTypeOf(const std::string& resolved, HYFileManager::ErrorSlot error) {
  auto attrs = FM::attributesOfItemAtPath(resolved, error);
  return attrs ? attrs->objectForKey(ns::kFileType) : nullptr;
}

bool typeIs(const Id& type, const char* expected) { return ns::textOf(type) == expected; }

// --- Content encoding -------------------------------------------------------

// The bytes a content object is written as; nullopt when an object of a
// writable kind cannot be encoded (a property list holding the null object,
// an image without pixels, an archive of a member that cannot be archived).
// An image view is written as its image ("Invalid content" when it has
// none); "Invalid content type" is raised for a kind with no written form.
std::optional<std::string> encodeContent(const Id& content) {
  // Arrays and dictionaries are written as XML property lists; a failed serialisation gives
  // nullopt, not a raise.
  if (ns::as<ns::Array>(content) || ns::as<ns::Dictionary>(content)) {
    auto data = ns::PropertyListSerialization::dataWithPropertyList(content, ns::PropertyListFormat::XML);
    if (!data) return std::nullopt;
    return std::string(data->view());
  }
  // Data is written as its raw bytes and a string as its UTF-8 text.
  if (auto data = ns::as<ns::Data>(content)) return std::string(data->view());
  if (auto text = ns::as<ns::String>(content)) return text->utf8();
  if (auto image = ns::as<ui::Image>(content)) {
    auto png = ui::ImagePNGRepresentation(image);
    if (!png) return std::nullopt;
    return std::string(png->view());
  }
  if (auto view = ns::as<ui::ImageView>(content)) {
    // The view case recurses once on its image, so a view encodes exactly as its image would.
    if (!view->image()) rt::raise(HYFileManager::kInvalidContent, "content can't be nil.");
    return encodeContent(view->image());
  }
  // The codability check comes before archiving, so a kind with no written form raises instead of
  // answering nullopt.
  if (!ns::KeyedArchiver::isCodable(content))
    rt::raise(HYFileManager::kInvalidContentType,
              ns::formatList("content of type %@ is not handled.", {rt::classNameOf(content)}));
  try {
    auto data = ns::KeyedArchiver::archivedDataWithRootObject(content);
    if (!data) return std::nullopt;
    return std::string(data->view());
  } catch (const rt::Exception&) {
    return std::nullopt;  // something inside it cannot be archived
  }
}

// Moves a temporary file to `target` unless something is there, in one step:
// a file that appears between a check and the move is never replaced.
// EEXIST when something is there.
bool placeWithoutReplacing(const std::string& tmp, const std::string& target, int& err) {
  // With RENAME_NOREPLACE the rename fails with EEXIST when the target exists, so the check and
  // the move are one system call.
  if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
  err = errno;
  // EINVAL and ENOSYS mean the flag or the call is unsupported here; any other error, EEXIST
  // included, is final.
  if (err != EINVAL && err != ENOSYS) return false;
  // A file system that cannot refuse in a rename: a link is refused the same
  // way, then the temporary name goes.
  if (::link(tmp.c_str(), target.c_str()) != 0) {
    err = errno;
    return false;
  }
  ::unlink(tmp.c_str());
  return true;
}

// Puts the bytes at the resolved path as one step: a temporary file beside
// it, flushed, then swapped in over whatever was there (a directory too) or,
// when not replacing, moved there only while nothing is there.
bool storeAtomically(const std::string& resolved, const std::string& bytes, bool replace,
                     HYFileManager::ErrorSlot error) {
  // Writes cut off by an earlier process left their temporaries here.
  ns::removeStaleTemporariesOnce(ns::pathDeletingLastComponent(resolved));
  int err = 0;
  // The temporary file sits in the target's directory, so the later rename or replace stays within
  // one file system.
  auto tmp = ns::writeTemporaryFileBeside(resolved, bytes, 0644, nullptr, &err);
  if (!tmp) {
    if (error) *error = FM::errorForErrno(err, resolved, true);
    return false;
  }
  if (!replace) {
    if (placeWithoutReplacing(*tmp, resolved, err)) {
      ns::syncDirectoryOf(resolved);
      return true;
    }
    ::unlink(tmp->c_str());
    // Refused as the check before refuses: false, nothing changed.
    if (err != EEXIST && error) *error = FM::errorForErrno(err, resolved, true);
    return false;
  }
  // Replacing swaps the temporary file in over whatever is at the path; when it fails, the
  // temporary file is removed here.
  if (!FM::replaceItemAtPath(resolved, *tmp, error)) {
    ::unlink(tmp->c_str());
    return false;
  }
  return true;
}

// Creates or replaces the file at `path` with the encoded content (an empty
// file for none). The checks that raise come before anything is touched; an
// existing item that is not to be overwritten is refused before the content
// is looked at, since nothing would be written.
bool storeContent(std::string_view path, const Id& content, bool overwrite, HYFileManager::ErrorSlot error) {
  raiseInvalidPathIfDirectory(path);
  auto resolved = resolveForChange(path);
  struct stat st {};
  // lstat examines a symbolic link itself, so even a dangling link counts as an existing item and
  // is not overwritten.
  if (resolved && !overwrite && ::lstat(resolved->c_str(), &st) == 0) return false;
  // No content means an empty string, so nil content creates an empty file.
  std::optional<std::string> bytes = std::string();
  // Encoding runs even when resolution failed, so a content kind with no written form still raises
  // for a refused path.
  if (content) bytes = encodeContent(content);
  if (!resolved || !bytes) return false;
  // createDirForFilePath resolves the caller's original text again and makes the missing parents.
  if (!HYFileManager::createDirForFilePath(path, error)) return false;
  // A filled error slot turns even a completed store into false.
  return storeAtomically(*resolved, *bytes, overwrite, error) && HYFileManager::isNotError(error);
}

// --- Copy and move ------------------------------------------------------------

enum class Transfer { Copy, Move };

bool transfer(Transfer kind, std::string_view source, std::string_view destination, bool overwrite,
              HYFileManager::ErrorSlot error) {
  raiseInvalidPathIfDirectory(destination);
  // A copy may read from a base directory itself, but a move may not, since moving would take it
  // away.
  auto from = kind == Transfer::Move ? resolveForChange(source) : HYFileManager::absolutePath(source);
  auto to = resolveForChange(destination);
  if (!from || !to) return false;
  struct stat src {}, dst {};
  // A missing source fills the error slot from errno; the refusals below answer false and leave
  // the slot untouched.
  if (::lstat(from->c_str(), &src) != 0) {
    if (error) *error = FM::errorForErrno(errno, *from, false);
    return false;
  }
  bool targetExists = ::lstat(to->c_str(), &dst) == 0;
  // Compared as locations, so that two texts for one place are one place.
  std::string fromAt = FM::canonicalLocation(*from), toAt = FM::canonicalLocation(*to);
  // Refuses a source and destination at one location, or with either lying inside the other, so a
  // directory is never copied or moved into itself.
  if (fromAt == toAt || FM::isInside(toAt, fromAt) || FM::isInside(fromAt, toAt)) return false;
  // Device and inode from lstat catch hard links, two names of one file, which the location texts
  // above do not.
  if (targetExists && src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) return false;  // one file, two names
  if (targetExists && !overwrite) return false;
  if (!HYFileManager::createDirForFilePath(destination, error)) return false;

  auto perform = [&](const std::string& target) {
    return kind == Transfer::Copy ? FM::copyItemAtPath(*from, target, error) : FM::moveItemAtPath(*from, target, error);
  };
  bool ok;
  if (!targetExists) {
    ok = perform(*to);
  } else {
    // The new item is made beside the target, then swapped in: the old one
    // goes only once the new one is whole.
    std::string beside = FM::temporarySiblingPath(*to);
    ok = perform(beside);
    if (ok && !FM::replaceItemAtPath(*to, beside, error)) {
      ok = false;
      if (kind == Transfer::Copy) FM::removeItemAtPath(beside);
      else FM::moveItemAtPath(beside, *from);  // the source goes back where it was
    }
  }
  // A copy also fails when the error slot was filled along the way; a move answers only whether it
  // completed.
  return kind == Transfer::Copy ? ok && HYFileManager::isNotError(error) : ok;
}

void transferAsync(Transfer kind, std::string_view source, std::string_view destination,
                   std::function<void(bool)> block) {
  raiseInvalidPathIfDirectory(destination);
  // The transfer runs on a default-priority global queue and never overwrites; its answer reaches
  // the block through HYTaskQueue's foreground call.
  dispatch::Queue::global(dispatch::Priority::Default)
      ->async([kind, source = stringOf(source), destination = stringOf(destination), block = std::move(block)] {
        // No error slot: the block only learns success or failure.
        bool ok = transfer(kind, source, destination, false, nullptr);
        HYTaskQueue::sharedInstance()->foreground([block, ok] {
          if (block) block(ok);
        });
      });
}

// --- Listing filters ------------------------------------------------------------

std::string lowered(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char keeps bytes above 127 valid arguments for tolower.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

template <class Keep>
HYFileManager::Paths filtered(HYFileManager::Paths items, Keep keep) {
  // Removes the paths that keep rejects, leaving the others in their order.
  std::erase_if(items, [&](const std::string& item) { return !keep(item); });
  return items;
}

// --- Extended attributes ----------------------------------------------------------

constexpr const char* kUserNamespace = "user.";

// The file system's name of the caller's attribute; nullopt for a name that
// a C text cannot carry.
std::optional<std::string> systemName(std::string_view name) {
  // The caller's name gets the "user." namespace in front: "tag" is stored as "user.tag".
  if (hasNul(name)) return std::nullopt;
  return std::string(kUserNamespace) + std::string(name);
}

std::optional<std::string> systemPath(std::string_view path) {
  // Empty paths and paths with a NUL byte are refused; any other text is used exactly as given,
  // with no resolution.
  if (path.empty() || hasNul(path)) return std::nullopt;
  return std::string(path);
}

uint64_t statfsBytes(const std::string& path, bool freeBlocks) {
  struct statfs fs {};
  // A failed statfs answers the largest uint64_t, not 0.
  if (::statfs(path.c_str(), &fs) != 0) return std::numeric_limits<uint64_t>::max();
  // The block counts are in units of the fragment size where one is given.
  uint64_t unit = fs.f_frsize ? static_cast<uint64_t>(fs.f_frsize) : static_cast<uint64_t>(fs.f_bsize);
  // With f_frsize 4096 and 1000 free blocks, the answer is 4,096,000 bytes.
  return unit * static_cast<uint64_t>(freeBlocks ? fs.f_bfree : fs.f_blocks);
}

}  // namespace

// ============================================================================
// Base directories and resolution

std::string HYFileManager::pathForApplicationSupportDirectory() { return bases().applicationSupport; }
std::string HYFileManager::pathForCachesDirectory() { return bases().caches; }
std::string HYFileManager::pathForDocumentsDirectory() { return bases().documents; }
std::string HYFileManager::pathForLibraryDirectory() { return bases().library; }
std::string HYFileManager::pathForMainBundleDirectory() { return ns::Bundle::main()->resourcesDirectory(); }
std::string HYFileManager::pathForTemporaryDirectory() { return bases().temporary; }

std::string HYFileManager::pathForApplicationSupportDirectoryWithPath(std::string_view path) {
  // The base directory from the cache with path joined on; the path is not checked or refused
  // here.
  return HYUtilFile::joinPath(pathForApplicationSupportDirectory(), path);
}
std::string HYFileManager::pathForCachesDirectoryWithPath(std::string_view path) {
  return HYUtilFile::joinPath(pathForCachesDirectory(), path);
}
std::string HYFileManager::pathForDocumentsDirectoryWithPath(std::string_view path) {
  return HYUtilFile::joinPath(pathForDocumentsDirectory(), path);
}
std::string HYFileManager::pathForLibraryDirectoryWithPath(std::string_view path) {
  return HYUtilFile::joinPath(pathForLibraryDirectory(), path);
}
std::string HYFileManager::pathForMainBundleDirectoryWithPath(std::string_view path) {
  return HYUtilFile::joinPath(pathForMainBundleDirectory(), path);
}
std::string HYFileManager::pathForTemporaryDirectoryWithPath(std::string_view path) {
  return HYUtilFile::joinPath(pathForTemporaryDirectory(), path);
}

// A copy of the cached list, longest first, main bundle included.
HYFileManager::Paths HYFileManager::absoluteDirectories() { return bases().longestFirst; }

std::optional<std::string> HYFileManager::absoluteDirectoryForPath(std::string_view path) {
  // "/" never has a base here, so absolutePath joins it onto Documents.
  if (path == "/") return std::nullopt;
  for (const auto& dir : absoluteDirectories())
    if (!dir.empty() && liesIn(path, dir)) return dir;
  return std::nullopt;
}

void HYFileManager::assertPath(std::string_view) {}

std::optional<std::string> HYFileManager::absolutePath(std::string_view path) {
  assertPath(path);
  // A refused path gives nullopt, which each caller in this file turns into its failure answer.
  if (hasNul(path) || ns::pathHasParentComponent(path)) return std::nullopt;
  // A path inside a base keeps its text; any other text, relative or not, is joined onto
  // Documents, so "notes.txt" becomes "<Documents>/notes.txt".
  if (absoluteDirectoryForPath(path)) return std::string(path);
  return HYUtilFile::joinPath(pathForDocumentsDirectory(), path);
}

std::string HYFileManager::pathForPlistNamed(std::string_view name) {
  std::string file(name);
  // Only a name without an extension gets ".plist": "config" becomes "config.plist", and
  // "config.xml" stays as it is.
  if (ns::pathExtension(file).empty()) file += ".plist";
  return HYUtilFile::joinPath(pathForMainBundleDirectory(), file);
}

Ref<net::URL> HYFileManager::urlForItemAtPath(std::string_view path) {
  auto resolved = absolutePath(path);
  return resolved ? net::URL::fileURLWithPath(*resolved) : nullptr;
}

Ref<ns::Data> HYFileManager::readBundleWithFileName(std::optional<std::string_view> name, std::string_view type) {
  if (!name) return nullptr;
  // The resource is looked up by the bundle, not through absolutePath, so the name is not checked
  // for ".." here.
  auto path = ns::Bundle::main()->pathForResource(*name, type);
  return path ? FM::contentsAtPath(*path) : nullptr;
}

void HYFileManager::resetForTesting() {
  std::lock_guard lock(baseMutex());
  // Clearing the cache makes the next bases call read the sandbox and the bundle again.
  baseCache().reset();
}

// ============================================================================
// Tests and attributes

bool HYFileManager::exists(std::string_view path) {
  auto resolved = absolutePath(path);
  return resolved && FM::fileExistsAtPath(*resolved);
}

// The text goes to the platform unresolved and unchecked, so a relative path is not placed under
// Documents.
bool HYFileManager::existsFast(std::string_view path) { return FM::fileExistsAtPath(std::string(path)); }

bool HYFileManager::isDir(std::string_view path, ErrorSlot error) {
  // A failure to read the attributes gives nil, and nil matches no type, so the answer is false.
  return typeIs(attribute(path, ns::kFileType, error), ns::kFileTypeDirectory);
}

bool HYFileManager::isFile(std::string_view path, ErrorSlot error) {
  return typeIs(attribute(path, ns::kFileType, error), ns::kFileTypeRegular);
}

bool HYFileManager::isEmpty(std::string_view path, ErrorSlot error) {
  auto resolved = absolutePath(path);
  if (!resolved) return false;
  // The type is read from the resolved path, while the size below goes through attribute, which
  // resolves the original text again to the same place.
  Id type = fileTypeOf(*resolved, error);
  if (typeIs(type, ns::kFileTypeRegular)) {
    auto size = ns::as<ns::Number>(attribute(path, ns::kFileSize, error));
    return size && size->unsignedLongLongValue() == 0;
  }
  if (typeIs(type, ns::kFileTypeDirectory)) {
    auto items = FM::contentsOfDirectoryAtPath(*resolved, error);
    // A directory is empty when its top level lists nothing; an unreadable directory is not empty.
    return items && items->count() == 0;
  }
  // Links, devices and other types are never empty.
  return false;
}

bool HYFileManager::isExecutable(std::string_view path) {
  auto resolved = absolutePath(path);
  return resolved && FM::isExecutableFileAtPath(*resolved);
}
bool HYFileManager::isReadable(std::string_view path) {
  auto resolved = absolutePath(path);
  return resolved && FM::isReadableFileAtPath(*resolved);
}
bool HYFileManager::isWritable(std::string_view path) {
  auto resolved = absolutePath(path);
  return resolved && FM::isWritableFileAtPath(*resolved);
}

// True with no slot at all or an unset one, so callers that pass no slot never see an error.
bool HYFileManager::isNotError(ErrorSlot error) { return !error || !*error; }

Ref<ns::Dictionary> HYFileManager::attributes(std::string_view path, ErrorSlot error) {
  auto resolved = absolutePath(path);
  return resolved ? FM::attributesOfItemAtPath(*resolved, error) : nullptr;
}

Id HYFileManager::attribute(std::string_view path, std::string_view key, ErrorSlot error) {
  auto attrs = attributes(path, error);
  return attrs ? attrs->objectForKey(key) : nullptr;
}

// ============================================================================
// Creating, copying, moving, renaming

bool HYFileManager::createDirForPath(std::string_view path, ErrorSlot error) {
  auto resolved = absolutePath(path);
  // Intermediate directories are created too; a base directory itself is not refused here, unlike
  // in createDirForFilePath.
  return resolved && FM::createDirectoryAtPath(*resolved, true, error);
}

bool HYFileManager::createDirForFilePath(std::string_view path, ErrorSlot error) {
  raiseInvalidPathIfDirectory(path);
  auto resolved = resolveForChange(path);
  if (!resolved) return false;
  // Makes the directory that will hold the file, with missing parents; the file itself is not
  // created.
  return FM::createDirectoryAtPath(ns::pathDeletingLastComponent(*resolved), true, error);
}

bool HYFileManager::createFile(std::string_view path, const Id& content, bool overwrite, ErrorSlot error) {
  return storeContent(path, content, overwrite, error);
}

bool HYFileManager::copy(std::string_view source, std::string_view destination, bool overwrite, ErrorSlot error) {
  return transfer(Transfer::Copy, source, destination, overwrite, error);
}

bool HYFileManager::move(std::string_view source, std::string_view destination, bool overwrite, ErrorSlot error) {
  return transfer(Transfer::Move, source, destination, overwrite, error);
}

void HYFileManager::copyAsyn(std::string_view source, std::string_view destination, std::function<void(bool)> block) {
  transferAsync(Transfer::Copy, source, destination, std::move(block));
}

void HYFileManager::moveAsyn(std::string_view source, std::string_view destination, std::function<void(bool)> block) {
  transferAsync(Transfer::Move, source, destination, std::move(block));
}

bool HYFileManager::renameItemAtPath(std::string_view path, std::string_view name, ErrorSlot error) {
  // A '/' would move the item into another directory, so the name raises instead of answering
  // false.
  if (name.find('/') != std::string_view::npos) rt::raise(kInvalidName, "file name can't contain a '/'.");
  auto resolved = absolutePath(path);
  if (!resolved) return false;
  // The new name replaces only the last component, so the item stays in its directory.
  std::string renamed = HYUtilFile::joinPath(ns::pathDeletingLastComponent(*resolved), name);
  return move(*resolved, renamed, error);
}

// ============================================================================
// Removing

bool HYFileManager::remove(std::string_view path, ErrorSlot error) {
  auto resolved = resolveForChange(path);
  // resolveForChange refuses a base directory itself, so passing the Documents path answers false
  // while items inside it can still be removed.
  return resolved && FM::removeItemAtPath(*resolved, error) && isNotError(error);
}

bool HYFileManager::removeItemsAtPaths(const Paths& paths, ErrorSlot error) {
  // Every path is tried even after a failure, and the answer is false if any one of them failed.
  bool all = true;
  for (const auto& path : paths)
    if (!remove(path, error)) all = false;
  return all;
}

bool HYFileManager::removeItemsInDir(std::string_view path, ErrorSlot error) {
  // Only the top level is listed, and each listed item is removed, directories included.
  return removeItemsAtPaths(listItemsInDir(path, false), error);
}
bool HYFileManager::removeFilesInDir(std::string_view path, ErrorSlot error) {
  return removeItemsAtPaths(listFilesInDir(path), error);
}
bool HYFileManager::removeFilesInDir_withExtension(std::string_view path, std::string_view extension,
                                                   ErrorSlot error) {
  return removeItemsAtPaths(listFilesInDir_withExtension(path, extension), error);
}
bool HYFileManager::removeFilesInDir_withPrefix(std::string_view path, std::string_view prefix, ErrorSlot error) {
  return removeItemsAtPaths(listFilesInDir_withPrefix(path, prefix), error);
}
bool HYFileManager::removeFilesInDir_withSuffix(std::string_view path, std::string_view suffix, ErrorSlot error) {
  return removeItemsAtPaths(listFilesInDir_withSuffix(path, suffix), error);
}
// removeFilesInDir lists only regular files, so subdirectories themselves are never removed.
bool HYFileManager::emptyCachesDir() { return removeFilesInDir(pathForCachesDirectory()); }
bool HYFileManager::emptyTemporaryDir() { return removeFilesInDir(pathForTemporaryDirectory()); }

// ============================================================================
// Listing

HYFileManager::Paths HYFileManager::listItemsInDir(std::string_view path, bool deep) {
  auto resolved = absolutePath(path);
  if (!resolved) return {};
  // The platform answers names relative to the directory; each is joined onto the resolved path to
  // give a full path.
  auto names = deep ? FM::subpathsOfDirectoryAtPath(*resolved) : FM::contentsOfDirectoryAtPath(*resolved);
  Paths out;
  if (!names) return out;
  out.reserve(names->count());
  // A name that is not text joins as "".
  for (const auto& name : *names) out.push_back(HYUtilFile::joinPath(*resolved, ns::textOf(name).value_or("")));
  return out;
}

HYFileManager::Paths HYFileManager::listDirInDir(std::string_view path, bool deep) {
  // Each full path is resolved again by isDir; being inside a base already, it keeps its text.
  return filtered(listItemsInDir(path, deep), [](const std::string& item) { return isDir(item); });
}

HYFileManager::Paths HYFileManager::listFilesInDir(std::string_view path, bool deep) {
  return filtered(listItemsInDir(path, deep), [](const std::string& item) { return isFile(item); });
}

HYFileManager::Paths HYFileManager::listFilesInDir_withExtension(std::string_view path, std::string_view extension,
                                                                 bool deep) {
  std::string wanted = lowered(extension);
  // Every '.' is removed and the case folded, so ".JPG", "jpg" and "Jpg" all match a file ending
  // in ".jpg".
  std::erase(wanted, '.');
  return filtered(listFilesInDir(path, deep),
                  [&](const std::string& item) { return lowered(ns::pathExtension(item)) == wanted; });
}

HYFileManager::Paths HYFileManager::listFilesInDir_withPrefix(std::string_view path, std::string_view prefix,
                                                              bool deep) {
  return filtered(listFilesInDir(path, deep),
                  [&](const std::string& item) { return item.compare(0, prefix.size(), prefix) == 0; });
}

HYFileManager::Paths HYFileManager::listFilesInDir_withSuffix(std::string_view path, std::string_view suffix,
                                                              bool deep) {
  return filtered(listFilesInDir(path, deep), [&](const std::string& item) {
    // Matches the suffix at the end of the path or just before its extension: "a_thumb.png"
    // matches both "_thumb" and ".png".
    return endsWith(item, suffix) || endsWith(ns::pathDeletingExtension(item), suffix);
  });
}

// ============================================================================
// Reading

Ref<ns::Data> HYFileManager::readFileAsData(std::string_view path, ErrorSlot error) {
  auto resolved = absolutePath(path);
  return resolved ? FM::contentsAtPath(*resolved, error) : nullptr;
}

Ref<ns::Data> HYFileManager::readFileAsMutableData(std::string_view path, ErrorSlot error) {
  return readFileAsData(path, error);
}

std::optional<std::string> HYFileManager::readFileAsString(std::string_view path, ErrorSlot error) {
  auto data = readFileAsData(path, error);
  if (!data) return std::nullopt;
  // Bytes that are not valid UTF-8 give nullopt, with the error slot, when there is one, filled in
  // the file manager's domain.
  if (!ns::utf8::isValid(data->view())) {
    if (error) {
      auto info = ns::dict({{ns::kLocalizedDescriptionKey, ns::str("the file is not UTF-8 text")},
                            {ns::kFilePathErrorKey, ns::str(std::string(path))}});
      *error = std::make_shared<ns::Error>(FM::kErrorDomain, 261, info);
    }
    return std::nullopt;
  }
  return std::string(data->view());
}

Id HYFileManager::readFileAsJSON(std::string_view path, ErrorSlot error) {
  auto data = readFileAsData(path, error);
  // A filled error slot stops the parse even when some data came back.
  if (!data || !isNotError(error)) return nullptr;
  Id parsed = ns::JSON::parse(data->view(), {}, error);
  // A top-level scalar, such as a bare number, parses but gives nil; only arrays and dictionaries
  // are answered.
  if (ns::as<ns::Array>(parsed) || ns::as<ns::Dictionary>(parsed)) return parsed;
  return nullptr;
}

namespace {
Id propertyListAt(std::string_view path) {
  auto data = HYFileManager::readFileAsData(path);
  // Any format that the serializer reads is accepted here; the callers then keep only the expected
  // kind.
  return data ? ns::PropertyListSerialization::propertyListWithData(*data) : nullptr;
}
}  // namespace

Ref<ns::Array> HYFileManager::readFileAsArray(std::string_view path) { return ns::as<ns::Array>(propertyListAt(path)); }
// The mutable variants answer the same objects as the plain ones.
Ref<ns::Array> HYFileManager::readFileAsMutableArray(std::string_view path) { return readFileAsArray(path); }
Ref<ns::Dictionary> HYFileManager::readFileAsDictionary(std::string_view path) {
  return ns::as<ns::Dictionary>(propertyListAt(path));
}
Ref<ns::Dictionary> HYFileManager::readFileAsMutableDictionary(std::string_view path) {
  return readFileAsDictionary(path);
}

Id HYFileManager::readFileAsCustomModel(std::string_view path) {
  auto data = readFileAsData(path);
  // The path is resolved like the other readers; a missing or unreadable file gives nil without
  // unarchiving.
  return data ? ns::KeyedUnarchiver::unarchiveObjectWithData(data) : nullptr;
}

Ref<ui::Image> HYFileManager::readFileAtPathAsImage(std::string_view path, ErrorSlot error) {
  auto data = readFileAsData(path, error);
  if (!data || !isNotError(error)) return nullptr;
  return ui::Image::imageWithData(*data);
}

Ref<ui::ImageView> HYFileManager::readFileAsImageView(std::string_view path, ErrorSlot error) {
  auto image = readFileAtPathAsImage(path, error);
  // Only an error stops here: with no image and no error, the answer is a view with no image and a
  // zero frame.
  if (!isNotError(error)) return nullptr;
  auto view = std::make_shared<ui::ImageView>(image);
  view->setFrame(rt::Rect{{0, 0}, image ? image->size() : rt::Size{}});
  return view;
}

// ============================================================================
// Writing

bool HYFileManager::writeFileAtPath(std::string_view path, const Id& content, ErrorSlot error) {
  // Unlike createFile, nil content raises here instead of writing an empty file, and an existing
  // item is always replaced.
  if (!content) rt::raise(kInvalidContent, "content can't be nil.");
  return storeContent(path, content, true, error);
}

// ============================================================================
// Sizes and disk space

Ref<ns::Date> HYFileManager::creationDate(std::string_view path, ErrorSlot error) {
  return ns::as<ns::Date>(attribute(path, ns::kFileCreationDate, error));
}

Ref<ns::Number> HYFileManager::sizeOfItemAtPath(std::string_view path, ErrorSlot error) {
  return ns::as<ns::Number>(attribute(path, ns::kFileSize, error));
}

Ref<ns::Number> HYFileManager::sizeOfFileAtPath(std::string_view path, ErrorSlot error) {
  // A directory or a missing item gives nil rather than an entry size.
  if (!isFile(path, error) || !isNotError(error)) return nullptr;
  return sizeOfItemAtPath(path, error);
}

Ref<ns::Number> HYFileManager::sizeOfDirAtPath(std::string_view path, ErrorSlot error) {
  if (!isDir(path, error) || !isNotError(error)) return nullptr;
  // The directory entry's own size counts too.
  auto own = sizeOfItemAtPath(path, error);
  if (!isNotError(error)) return nullptr;
  double total = own ? own->doubleValue() : 0;
  // The deep listing holds files and directories alike, so every entry's own size is added; an
  // error reported for any entry aborts with nil.
  for (const auto& item : listItemsInDir(path, true)) {
    auto size = sizeOfItemAtPath(item, error);
    if (!isNotError(error)) return nullptr;
    if (size) total += size->doubleValue();
  }
  return ns::num(total);
}

std::string HYFileManager::sizeFormatted(double size) {
  static constexpr const char* kUnits[] = {"bytes", "KB", "MB", "GB", "TB"};
  constexpr size_t kLast = std::size(kUnits) - 1;
  size_t unit = 0;
  // Divides by 1024 while above 1024: 1024 stays "1024 bytes", and 3,145,728 becomes 3 in MB.
  while (size > 1024 && unit < kLast) {
    size /= 1024;
    ++unit;
  }
  // Bytes and KB show no decimals and larger units two, as in "3.00 MB".
  return ns::formatList(unit < 2 ? "%4.0f %@" : "%4.2f %@", {size, kUnits[unit]});
}

// A nil number formats as 0 bytes.
std::string HYFileManager::sizeFormatted(const Ref<ns::Number>& size) { return sizeFormatted(size ? size->doubleValue() : 0); }

namespace {
std::optional<std::string> formattedOrNil(const Ref<ns::Number>& size, HYFileManager::ErrorSlot error) {
  // A filled error slot gives nil even with a size in hand.
  if (!size || !HYFileManager::isNotError(error)) return std::nullopt;
  return HYFileManager::sizeFormatted(size);
}
}  // namespace

std::optional<std::string> HYFileManager::sizeFormattedOfItemAtPath(std::string_view path, ErrorSlot error) {
  return formattedOrNil(sizeOfItemAtPath(path, error), error);
}
std::optional<std::string> HYFileManager::sizeFormattedOfFileAtPath(std::string_view path, ErrorSlot error) {
  return formattedOrNil(sizeOfFileAtPath(path, error), error);
}
std::optional<std::string> HYFileManager::sizeFormattedOfDirAtPath(std::string_view path, ErrorSlot error) {
  return formattedOrNil(sizeOfDirAtPath(path, error), error);
}

uint64_t HYFileManager::sizeOfFileFromStatAtPath(std::string_view path) {
  auto given = systemPath(path);
  struct stat st {};
  // lstat reports a link's own size; a refused or failed path gives 0.
  if (!given || ::lstat(given->c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

uint64_t HYFileManager::sizeOfDirFromStatAtPath(std::string_view path) {
  auto given = systemPath(path);
  // The path is used unresolved; a missing path or one that cannot be listed gives 0.
  if (!given || !FM::fileExistsAtPath(*given)) return 0;
  auto subpaths = FM::subpathsOfDirectoryAtPath(*given);
  if (!subpaths) return 0;
  uint64_t total = 0;
  // Sizes come from lstat of each subpath, directory entries included, joined with "/" onto the
  // given text.
  for (const auto& sub : *subpaths) total += sizeOfFileFromStatAtPath(*given + "/" + ns::textOf(sub).value_or(""));
  return total;
}

// Free space is read at "/", while the total is read at the Documents directory, so the two may
// describe different file systems.
uint64_t HYFileManager::freeDiskSpace() { return statfsBytes("/", true); }

uint64_t HYFileManager::getTotalDiskSpaceInBytes() { return statfsBytes(pathForDocumentsDirectory(), false); }

// ============================================================================
// Extended attributes

Ref<ns::Dictionary> HYFileManager::xattrOfItemAtPath(std::string_view path) {
  auto out = ns::Dictionary::make();
  auto given = systemPath(path);
  if (!given) return out;
  // The first call asks only for the buffer size; 0 means there are no attributes.
  ssize_t size = ::listxattr(given->c_str(), nullptr, 0);
  if (size <= 0) return out;
  std::vector<char> names(static_cast<size_t>(size));
  size = ::listxattr(given->c_str(), names.data(), names.size());
  // A list that changed size between the two calls can fail here, giving the empty dictionary.
  if (size <= 0) return out;
  const std::string_view prefix = kUserNamespace;
  for (size_t i = 0; i < static_cast<size_t>(size);) {
    // The buffer holds NUL-terminated names back to back; strnlen keeps each name within what was
    // read.
    std::string_view name(names.data() + i, ::strnlen(names.data() + i, static_cast<size_t>(size) - i));
    i += name.size() + 1;
    // Only the caller's namespace, and only names that are text.
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    std::string_view own = name.substr(prefix.size());
    if (!ns::utf8::isValid(own)) continue;
    // The value is fetched through the public getter with the prefix removed, since the getter
    // adds "user." again; values that are not text are left out.
    if (auto value = xattrOfItemAtPath_getValueForKey(path, own)) out->setObject(ns::str(*value), own);
  }
  return out;
}

std::optional<std::string> HYFileManager::xattrOfItemAtPath_getValueForKey(std::string_view path,
                                                                           std::string_view name) {
  auto given = systemPath(path);
  auto attr = systemName(name);
  if (!given || !attr) return std::nullopt;
  ssize_t size = ::getxattr(given->c_str(), attr->c_str(), nullptr, 0);
  // A missing attribute or a failed call gives nullopt; an existing empty value gives "".
  if (size < 0) return std::nullopt;
  if (size == 0) return std::string();
  std::string value(static_cast<size_t>(size), '\0');
  ssize_t read = ::getxattr(given->c_str(), attr->c_str(), value.data(), value.size());
  // A value that grew (ERANGE) or shrank since the size was asked is no
  // value we can vouch for.
  if (read != size) return std::nullopt;
  // The value is cut at its first NUL byte; with none, find gives npos and the whole value stays.
  value.resize(std::min(value.size(), value.find('\0')));
  if (!ns::utf8::isValid(value)) return std::nullopt;
  return value;
}

bool HYFileManager::xattrOfItemAtPath_hasValueForKey(std::string_view path, std::string_view name) {
  return xattrOfItemAtPath_getValueForKey(path, name).has_value();
}

bool HYFileManager::xattrOfItemAtPath_removeValueForKey(std::string_view path, std::string_view name) {
  auto given = systemPath(path);
  auto attr = systemName(name);
  return given && attr && ::removexattr(given->c_str(), attr->c_str()) == 0;
}

bool HYFileManager::xattrOfItemAtPath_setValue_forKey(std::string_view path, std::optional<std::string_view> value,
                                                      std::string_view name) {
  auto given = systemPath(path);
  auto attr = systemName(name);
  if (!value || !given || !attr) return false;
  // Flags 0 create the attribute or replace an existing value.
  return ::setxattr(given->c_str(), attr->c_str(), value->data(), value->size(), 0) == 0;
}

bool HYFileManager::addSkipBackupAttributeToItemAtURL(const Ref<net::URL>& url) {
  if (!url || !url->isFileURL()) return false;
  auto absolute = url->absoluteURL();
  // The URL path is unescaped before the existence check; an unescaping failure gives false.
  auto path = net::removePercentEscapes(absolute->path().value_or(""));
  if (!path || !FM::fileExistsAtPath(*path)) return false;
  double version = ns::String(ns::DeviceFacts::current()->systemVersion()).doubleValue();
  // From system version 5.1 on, the platform's backup exclusion is used; older systems get the
  // attribute set directly.
  if (version >= 5.1) {
    Ref<ns::Error> error;
    if (!FM::setExcludedFromBackup(*path, true, &error)) {
      dispatch::generalLog(
          ns::formatList("Error excluding %@ from backup %@", {absolute->lastPathComponent(), rt::Id(error)}));
      return false;
    }
    return true;
  }
  auto attr = systemName(kMobileBackupAttribute);
  const uint8_t one = 1;
  return ::setxattr(path->c_str(), attr->c_str(), &one, sizeof one, 0) == 0;
}

// ============================================================================
// Image metadata

Ref<ns::Dictionary> HYFileManager::metadataOfImageAtPath(std::string_view path) {
  auto resolved = absolutePath(path);
  // Only regular files are read; a directory or a missing item gives nil.
  if (!resolved || !isFile(*resolved)) return nullptr;
  return media::imagePropertiesAtPath(*resolved);
}

Ref<ns::Dictionary> HYFileManager::exifDataOfImageAtPath(std::string_view path) {
  auto metadata = metadataOfImageAtPath(path);
  // Nil when the image has no EXIF entry or its entry is not a dictionary.
  return metadata ? ns::as<ns::Dictionary>(metadata->objectForKey(media::kImageExifDictionary)) : nullptr;
}

Ref<ns::Dictionary> HYFileManager::tiffDataOfImageAtPath(std::string_view path) {
  auto metadata = metadataOfImageAtPath(path);
  return metadata ? ns::as<ns::Dictionary>(metadata->objectForKey(media::kImageTIFFDictionary)) : nullptr;
}

RT_DEFINE_CLASS_PLAIN(HYFileManager)
