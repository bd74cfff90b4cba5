// The container's file facade: class operations only, over the platform's
// file manager and its readers and writers of whole files.
//
// Paths. Six base directories are absolute roots: Application Support,
// Caches, Documents, Library, the main bundle's resources and the temporary
// directory. A path that begins with one of them (the directory itself, or
// the directory followed by "/") is used as it is; every other path,
// "/etc/hosts" included, is relative to Documents ("/" is Documents itself).
// A path with a ".." component or a NUL byte is refused: it could leave its
// base directory. Operations that change the disk also refuse a path that
// names a base directory itself, so "" or "/" can never remove, replace or
// move Documents. A refusal answers false or nil, like any other failure.
//
// Operations come in short and long forms; a long form adds an overwrite
// flag, a deep flag or an error slot (Ref<ns::Error>*, nullptr for none)
// that receives the platform's error of a failed step. A step that leaves an
// error in the slot fails the operation (isNotError).
//
// Creating, copying and moving make the target's missing parent directories
// and refuse an existing target unless asked to overwrite it. Nothing is
// destroyed before its replacement exists: an overwriting copy or move makes
// the new item beside the target and then swaps it in, and writes go to a
// temporary file that is renamed over the target. So a failed write or copy
// keeps the old target and answers false.
//
// Only four invalid arguments raise named exceptions, before anything on
// the disk is touched:
//   "Invalid path"          "file path can't have a trailing '/'."    a file path ending in "/"
//   "Invalid name"          "file name can't contain a '/'."          renameItemAtPath
//   "Invalid content"       "content can't be nil."                   writeFileAtPath
//   "Invalid content type"  "content of type %@ is not handled."      writeFileAtPath
//
// Threads: every operation may run on any thread. The base directories are
// worked out once per process (the main bundle's at every call of its own
// operation), under a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/net/url.h"
#include "platform/runtime/runtime.h"
#include "platform/ui/controls.h"

class HYFileManager : public rt::Object {
  RT_CLASS(HYFileManager, rt::Object)
 public:
  using ErrorSlot = rt::Ref<ns::Error>*;
  using Paths = std::vector<std::string>;

  static constexpr const char* kInvalidPath = "Invalid path";
  static constexpr const char* kInvalidName = "Invalid name";
  static constexpr const char* kInvalidContent = "Invalid content";
  static constexpr const char* kInvalidContentType = "Invalid content type";
  // The extended attribute that marks an item as left out of backups on
  // systems before 5.1.
  static constexpr const char* kMobileBackupAttribute = "com.apple.MobileBackup";

  // --- Base directories and path resolution -------------------------------

  static std::string pathForApplicationSupportDirectory();
  static std::string pathForCachesDirectory();
  static std::string pathForDocumentsDirectory();
  static std::string pathForLibraryDirectory();
  static std::string pathForMainBundleDirectory();  // worked out at every call
  static std::string pathForTemporaryDirectory();

  // The directory joined with the path as one more component, unresolved.
  static std::string pathForApplicationSupportDirectoryWithPath(std::string_view path);
  static std::string pathForCachesDirectoryWithPath(std::string_view path);
  static std::string pathForDocumentsDirectoryWithPath(std::string_view path);
  static std::string pathForLibraryDirectoryWithPath(std::string_view path);
  static std::string pathForMainBundleDirectoryWithPath(std::string_view path);
  static std::string pathForTemporaryDirectoryWithPath(std::string_view path);

  // The six base directories, longest first.
  static Paths absoluteDirectories();
  // The first of them that the path lies in; nullopt for "/" and for none.
  static std::optional<std::string> absoluteDirectoryForPath(std::string_view path);
  // The path resolved as above; nullopt when it is refused.
  static std::optional<std::string> absolutePath(std::string_view path);
  // Called first by every resolution: a hook for path checks (none here).
  static void assertPath(std::string_view path);

  // The name, with "plist" added when it has no extension, in the main
  // bundle's resources directory.
  static std::string pathForPlistNamed(std::string_view name);
  // The file URL of the resolved path; nil when the path is refused.
  static rt::Ref<net::URL> urlForItemAtPath(std::string_view path);
  // The resource "<name>.<type>" of the main bundle, read whole; nil for no
  // name, no such resource or a failed read.
  static rt::Ref<ns::Data> readBundleWithFileName(std::optional<std::string_view> name, std::string_view type);

  // Forgets the base directories worked out so far (tests give each run its
  // own home).
  static void resetForTesting();

  // --- Tests ----------------------------------------------------------------

  static bool exists(std::string_view path);
  // The path exactly as given, unresolved (the caller passes an absolute one).
  static bool existsFast(std::string_view path);
  // The item's type attribute (the item itself, a link not followed); a
  // symbolic link is neither a directory nor a file.
  static bool isDir(std::string_view path, ErrorSlot error = nullptr);
  static bool isFile(std::string_view path, ErrorSlot error = nullptr);
  // A regular file of size 0, or a directory with nothing directly inside.
  static bool isEmpty(std::string_view path, ErrorSlot error = nullptr);
  static bool isExecutable(std::string_view path);
  static bool isReadable(std::string_view path);
  static bool isWritable(std::string_view path);
  // True when no slot was given or it holds no error.
  static bool isNotError(ErrorSlot error);

  // --- Attributes -------------------------------------------------------------

  // The platform's attribute dictionary of the item (type, size, creation
  // and modification dates, ...); nil when it cannot be examined.
  static rt::Ref<ns::Dictionary> attributes(std::string_view path, ErrorSlot error = nullptr);
  static rt::Id attribute(std::string_view path, std::string_view key, ErrorSlot error = nullptr);

  // --- Creating ---------------------------------------------------------------

  // The directory with its missing parents; an existing one is success.
  static bool createDirForPath(std::string_view path, ErrorSlot error = nullptr);
  // The directory that holds the file. Raises "Invalid path" for a path
  // ending in "/"; false for a path that names a base directory.
  static bool createDirForFilePath(std::string_view path, ErrorSlot error = nullptr);

  // A file with the content (none: an empty file), written as
  // writeFileAtPath writes it. An existing item stays unless overwrite is
  // given, and is replaced only once the new file is whole.
  static bool createFile(std::string_view path) { return createFile(path, rt::Id(), false, nullptr); }
  static bool createFile(std::string_view path, ErrorSlot error) { return createFile(path, rt::Id(), false, error); }
  static bool createFile(std::string_view path, bool overwrite) { return createFile(path, rt::Id(), overwrite, nullptr); }
  static bool createFile(std::string_view path, bool overwrite, ErrorSlot error) {
    return createFile(path, rt::Id(), overwrite, error);
  }
  static bool createFile(std::string_view path, const rt::Id& content) { return createFile(path, content, false, nullptr); }
  static bool createFile(std::string_view path, const rt::Id& content, ErrorSlot error) {
    return createFile(path, content, false, error);
  }
  static bool createFile(std::string_view path, const rt::Id& content, bool overwrite) {
    return createFile(path, content, overwrite, nullptr);
  }
  static bool createFile(std::string_view path, const rt::Id& content, bool overwrite, ErrorSlot error);

  // --- Copying, moving, renaming ------------------------------------------

  // Refused (false) when the source is missing, is the target, lies above
  // the target or beneath it (an overwrite would remove the source).
  static bool copy(std::string_view source, std::string_view destination) {
    return copy(source, destination, false, nullptr);
  }
  static bool copy(std::string_view source, std::string_view destination, ErrorSlot error) {
    return copy(source, destination, false, error);
  }
  static bool copy(std::string_view source, std::string_view destination, bool overwrite) {
    return copy(source, destination, overwrite, nullptr);
  }
  static bool copy(std::string_view source, std::string_view destination, bool overwrite, ErrorSlot error);

  static bool move(std::string_view source, std::string_view destination) {
    return move(source, destination, false, nullptr);
  }
  static bool move(std::string_view source, std::string_view destination, ErrorSlot error) {
    return move(source, destination, false, error);
  }
  static bool move(std::string_view source, std::string_view destination, bool overwrite) {
    return move(source, destination, overwrite, nullptr);
  }
  static bool move(std::string_view source, std::string_view destination, bool overwrite, ErrorSlot error);

  // copy (move) without overwrite on the global default-priority queue; the
  // completion, when given, runs on the main queue with the answer. A
  // destination ending in "/" raises "Invalid path" here, in the caller.
  static void copyAsyn(std::string_view source, std::string_view destination, std::function<void(bool)> block);
  static void moveAsyn(std::string_view source, std::string_view destination, std::function<void(bool)> block);

  // Moves the item to a sibling of that name (no overwrite). Raises
  // "Invalid name" for a name holding "/".
  static bool renameItemAtPath(std::string_view path, std::string_view name, ErrorSlot error = nullptr);

  // --- Removing -----------------------------------------------------------------
  // Each removal of several items answers true only when every one worked.

  // The item, a directory with all its contents.
  static bool remove(std::string_view path, ErrorSlot error = nullptr);
  static bool removeItemsAtPaths(const Paths& paths, ErrorSlot error = nullptr);
  // Every item directly inside the directory, subdirectories included.
  static bool removeItemsInDir(std::string_view path, ErrorSlot error = nullptr);
  // The regular files directly inside the directory; subdirectories stay.
  static bool removeFilesInDir(std::string_view path, ErrorSlot error = nullptr);
  static bool removeFilesInDir_withExtension(std::string_view path, std::string_view extension,
                                             ErrorSlot error = nullptr);
  static bool removeFilesInDir_withPrefix(std::string_view path, std::string_view prefix, ErrorSlot error = nullptr);
  static bool removeFilesInDir_withSuffix(std::string_view path, std::string_view suffix, ErrorSlot error = nullptr);
  static bool emptyCachesDir();
  static bool emptyTemporaryDir();

  // --- Listing ------------------------------------------------------------------
  // Absolute paths: the items directly inside (not deep) or every item
  // beneath at any depth (deep), each directory before its contents and
  // siblings in byte order. Empty for a missing or unreadable directory.

  static Paths listItemsInDir(std::string_view path, bool deep);
  static Paths listDirInDir(std::string_view path, bool deep = false);
  static Paths listFilesInDir(std::string_view path, bool deep = false);
  // Files whose extension, lower-cased, is the given one lower-cased with
  // every "." removed.
  static Paths listFilesInDir_withExtension(std::string_view path, std::string_view extension, bool deep = false);
  // Files whose absolute path begins with the prefix.
  static Paths listFilesInDir_withPrefix(std::string_view path, std::string_view prefix, bool deep = false);
  // Files whose absolute path, with or without its extension, ends with the
  // suffix.
  static Paths listFilesInDir_withSuffix(std::string_view path, std::string_view suffix, bool deep = false);

  // --- Reading (nil when the read fails) ------------------------------------

  static rt::Ref<ns::Data> readFileAsData(std::string_view path, ErrorSlot error = nullptr);
  static rt::Ref<ns::Data> readFileAsMutableData(std::string_view path, ErrorSlot error = nullptr);
  // The text, when the bytes are UTF-8.
  static std::optional<std::string> readFileAsString(std::string_view path, ErrorSlot error = nullptr);
  // An array or an object; nil for a bare value, bad JSON or a failed read.
  static rt::Id readFileAsJSON(std::string_view path, ErrorSlot error = nullptr);
  // Property lists (XML or binary) whose root is an array or a dictionary.
  static rt::Ref<ns::Array> readFileAsArray(std::string_view path);
  static rt::Ref<ns::Array> readFileAsMutableArray(std::string_view path);
  static rt::Ref<ns::Dictionary> readFileAsDictionary(std::string_view path);
  static rt::Ref<ns::Dictionary> readFileAsMutableDictionary(std::string_view path);
  // The root object of a keyed archive.
  static rt::Id readFileAsCustomModel(std::string_view path);
  static rt::Ref<ui::Image> readFileAtPathAsImage(std::string_view path, ErrorSlot error = nullptr);
  // An image view showing the image, sized to it; nil when the read put an
  // error into the slot.
  static rt::Ref<ui::ImageView> readFileAsImageView(std::string_view path, ErrorSlot error = nullptr);

  // --- Writing ------------------------------------------------------------------

  // Replaces whatever is at the path (a directory too) with the content,
  // written by its kind: arrays and dictionaries as XML property lists,
  // data as it is, texts as UTF-8, images as PNG, an image view as its
  // image, any other object that keyed archiving takes as a keyed archive.
  // True once the whole file is in place; false, with the old item kept,
  // when the content cannot be encoded or the write fails.
  static bool writeFileAtPath(std::string_view path, const rt::Id& content, ErrorSlot error = nullptr);

  // --- Sizes and disk space ---------------------------------------------------

  static rt::Ref<ns::Date> creationDate(std::string_view path, ErrorSlot error = nullptr);
  // The size attribute (for a directory, its own entry's size).
  static rt::Ref<ns::Number> sizeOfItemAtPath(std::string_view path, ErrorSlot error = nullptr);
  // Only for a regular file.
  static rt::Ref<ns::Number> sizeOfFileAtPath(std::string_view path, ErrorSlot error = nullptr);
  // A directory's own size plus that of every item beneath it, as a double;
  // nil for no directory, or as soon as a size reports an error.
  static rt::Ref<ns::Number> sizeOfDirAtPath(std::string_view path, ErrorSlot error = nullptr);
  // "%4.0f bytes", "%4.0f KB", then "%4.2f MB", "GB", "TB": the value is
  // divided by 1024 while it is above 1024; "TB" is the last unit.
  static std::string sizeFormatted(double size);
  static std::string sizeFormatted(const rt::Ref<ns::Number>& size);
  static std::optional<std::string> sizeFormattedOfItemAtPath(std::string_view path, ErrorSlot error = nullptr);
  static std::optional<std::string> sizeFormattedOfFileAtPath(std::string_view path, ErrorSlot error = nullptr);
  static std::optional<std::string> sizeFormattedOfDirAtPath(std::string_view path, ErrorSlot error = nullptr);
  // lstat's size of the path as given (a link measured itself); 0 on failure.
  static uint64_t sizeOfFileFromStatAtPath(std::string_view path);
  // The sum of that over everything beneath the path as given; 0 when
  // nothing is there.
  static uint64_t sizeOfDirFromStatAtPath(std::string_view path);
  // Free bytes of "/" (the privileged reserve included), total bytes of the
  // Documents file system; all bits set when the file system cannot be read.
  static uint64_t freeDiskSpace();
  static uint64_t getTotalDiskSpaceInBytes();

  // --- Extended attributes ------------------------------------------------------
  // The path as given, a link at its end followed. Names are the caller's;
  // they live in the file system's "user." namespace, which is added and
  // removed here, so attributes of other namespaces are neither listed nor
  // reachable. Values are UTF-8 texts.

  static rt::Ref<ns::Dictionary> xattrOfItemAtPath(std::string_view path);
  // Nil for a missing attribute, bytes that are no UTF-8, or a value that
  // changed size while being read; "" for an empty value.
  static std::optional<std::string> xattrOfItemAtPath_getValueForKey(std::string_view path, std::string_view name);
  static bool xattrOfItemAtPath_hasValueForKey(std::string_view path, std::string_view name);
  static bool xattrOfItemAtPath_removeValueForKey(std::string_view path, std::string_view name);
  // False for no value; otherwise stores all of its UTF-8 bytes.
  static bool xattrOfItemAtPath_setValue_forKey(std::string_view path, std::optional<std::string_view> value,
                                                std::string_view name);

  // Keeps the file of a file URL out of backups; false when nothing is
  // there or the mark cannot be set.
  static bool addSkipBackupAttributeToItemAtURL(const rt::Ref<net::URL>& url);

  // --- Image metadata -----------------------------------------------------------

  // The properties of the image in a regular file ("PixelWidth", "Depth",
  // "{Exif}", "{TIFF}", ...); nil for no file or no readable image.
  static rt::Ref<ns::Dictionary> metadataOfImageAtPath(std::string_view path);
  static rt::Ref<ns::Dictionary> exifDataOfImageAtPath(std::string_view path);
  static rt::Ref<ns::Dictionary> tiffDataOfImageAtPath(std::string_view path);
};
