// The platform's file manager: existence and access tests, directories made
// with their parents, copies and moves that never follow symbolic links,
// recursive removal, directory listings, item attributes and the swap of a
// new item into the place of an old one. Paths are taken exactly as given
// (no resolution against a base directory; that is the caller's business).
//
// Failures answer false or nil and, when the caller passes an error slot,
// put an ns::Error there in the platform's file-error form: domain
// "NSCocoaErrorDomain", one of the file-error codes below, and user info with
// "NSFilePath", "NSUnderlyingError" (the POSIX error) and a readable
// "NSLocalizedDescription". A successful call leaves the slot as it was.
//
// Threads: every operation may run on any thread; none keeps state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"

namespace ns {

// Attribute keys and file types of attributesOfItemAtPath.
inline constexpr const char* kFileType = "NSFileType";
inline constexpr const char* kFileTypeDirectory = "NSFileTypeDirectory";
inline constexpr const char* kFileTypeRegular = "NSFileTypeRegular";
inline constexpr const char* kFileTypeSymbolicLink = "NSFileTypeSymbolicLink";
inline constexpr const char* kFileTypeSocket = "NSFileTypeSocket";
inline constexpr const char* kFileTypeCharacterSpecial = "NSFileTypeCharacterSpecial";
inline constexpr const char* kFileTypeBlockSpecial = "NSFileTypeBlockSpecial";
inline constexpr const char* kFileTypeUnknown = "NSFileTypeUnknown";
inline constexpr const char* kFileSize = "NSFileSize";
inline constexpr const char* kFileModificationDate = "NSFileModificationDate";
inline constexpr const char* kFileCreationDate = "NSFileCreationDate";
inline constexpr const char* kFilePosixPermissions = "NSFilePosixPermissions";
inline constexpr const char* kFileReferenceCount = "NSFileReferenceCount";
inline constexpr const char* kFileOwnerAccountID = "NSFileOwnerAccountID";
inline constexpr const char* kFileGroupOwnerAccountID = "NSFileGroupOwnerAccountID";
inline constexpr const char* kFileOwnerAccountName = "NSFileOwnerAccountName";
inline constexpr const char* kFileGroupOwnerAccountName = "NSFileGroupOwnerAccountName";
inline constexpr const char* kFileSystemNumber = "NSFileSystemNumber";
inline constexpr const char* kFileSystemFileNumber = "NSFileSystemFileNumber";

// User-info keys of file errors.
inline constexpr const char* kFilePathErrorKey = "NSFilePath";
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";

// The extended attribute that marks an item as left out of backups, in the
// freedesktop.org shared attribute set ("false": not to be backed up).
inline constexpr const char* kExcludedFromBackupAttribute = "user.xdg.robots.backup";

class FileManager {
 public:
  static constexpr const char* kErrorDomain = "NSCocoaErrorDomain";
  // The platform's file-error codes.
  static constexpr int64_t kNoSuchFileError = 4;
  static constexpr int64_t kReadUnknownError = 256;
  static constexpr int64_t kReadNoPermissionError = 257;
  static constexpr int64_t kReadInvalidFileNameError = 258;
  static constexpr int64_t kReadNoSuchFileError = 260;
  static constexpr int64_t kWriteUnknownError = 512;
  static constexpr int64_t kWriteNoPermissionError = 513;
  static constexpr int64_t kWriteInvalidFileNameError = 514;
  static constexpr int64_t kWriteFileExistsError = 516;
  static constexpr int64_t kWriteOutOfSpaceError = 640;
  static constexpr int64_t kWriteVolumeReadOnlyError = 642;

  // Something exists at the path; a symbolic link is followed, so a link
  // whose target is missing does not count. *isDirectory tells whether it is
  // (or leads to) a directory.
  static bool fileExistsAtPath(const std::string& path, bool* isDirectory = nullptr);
  // The access tests of the calling process (access(2) with its real ids).
  static bool isReadableFileAtPath(const std::string& path);
  static bool isWritableFileAtPath(const std::string& path);
  static bool isExecutableFileAtPath(const std::string& path);

  // Makes the directory (mode 0755 narrowed by the umask). With
  // intermediates its missing parents are made too and an existing
  // directory is success; without, the parent must exist and an existing
  // item fails.
  static bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                                    Ref<Error>* error = nullptr);

  // Copies the item, a directory with everything in it, to a destination
  // that must not exist yet. Symbolic links are copied as links, regular
  // files with their mode, times and "user." extended attributes, FIFOs as
  // FIFOs; sockets and devices fail the copy. A copy that fails part-way
  // removes what it made, so the destination is either whole or absent.
  static bool copyItemAtPath(const std::string& source, const std::string& destination, Ref<Error>* error = nullptr);
  // Moves the item to a destination that must not exist yet: a rename on
  // one file system, a copy followed by the source's removal across file
  // systems. When the source cannot be removed after a complete copy, the
  // call fails but the copy stays (no data is dropped).
  static bool moveItemAtPath(const std::string& source, const std::string& destination, Ref<Error>* error = nullptr);
  // Removes the item; a directory with everything in it. A symbolic link is
  // removed itself, never followed.
  static bool removeItemAtPath(const std::string& path, Ref<Error>* error = nullptr);
  // Puts the item at `replacement` in the place of `original` as one step
  // where the file system allows: over a file by a rename; where a
  // directory is involved, by exchanging the two and then removing the old
  // one (or, on a file system that cannot exchange, by moving the old one
  // aside, renaming the new one in and removing the old one). A missing
  // original is simply replaced. Both must be on one file system. On failure
  // the original stays in place and the replacement where it was.
  static bool replaceItemAtPath(const std::string& original, const std::string& replacement,
                                Ref<Error>* error = nullptr);

  // The names of the items directly inside a directory (a link to a
  // directory is followed), sorted by their bytes; "." and ".." left out.
  static Ref<Array> contentsOfDirectoryAtPath(const std::string& path, Ref<Error>* error = nullptr);
  // The paths, relative to the directory, of every item beneath it at any
  // depth: each directory before its contents, siblings sorted by their
  // bytes. Links to directories are listed but not entered.
  static Ref<Array> subpathsOfDirectoryAtPath(const std::string& path, Ref<Error>* error = nullptr);

  // The item's attributes, the link itself for a symbolic link: kFileType,
  // kFileSize (bytes), kFileModificationDate, kFileCreationDate (the birth
  // time where the file system records one, else the modification time),
  // kFilePosixPermissions, kFileReferenceCount, the owner and group ids and
  // names, kFileSystemNumber and kFileSystemFileNumber.
  static Ref<Dictionary> attributesOfItemAtPath(const std::string& path, Ref<Error>* error = nullptr);

  // The whole content of a regular file; nil when it cannot be read.
  static Ref<Data> contentsAtPath(const std::string& path, Ref<Error>* error = nullptr);

  // Marks the item (a link is followed) as left out of backups, or clears
  // the mark, through kExcludedFromBackupAttribute.
  static bool setExcludedFromBackup(const std::string& path, bool excluded, Ref<Error>* error = nullptr);
  static bool isExcludedFromBackup(const std::string& path);

  // The absolute location an item at `path` has: its parent directory with
  // every link and "." or ".." resolved (as far as the parent exists), then
  // the last component as given, so that a link there is not followed.
  // Two paths that name one item by different texts give one location.
  static std::string canonicalLocation(const std::string& path);
  // `inner` lies strictly beneath the directory `outer` (both locations as
  // canonicalLocation gives them).
  static bool isInside(const std::string& inner, const std::string& outer);

  // A path that nothing occupies yet, in the directory of `path` and named
  // after it, for an item that will replace it.
  static std::string temporarySiblingPath(const std::string& path);

  // The file error for a failed system call on `path`: errno mapped to the
  // platform's code (reading or writing flavour), the POSIX error beneath it.
  static Ref<Error> errorForErrno(int err, const std::string& path, bool writing);
};

// Path texts. A component is a part between "/" separators.
// Whether any component is exactly "..".
bool pathHasParentComponent(std::string_view path);
// The path without its last component ("/a/b" gives "/a", "b" gives "",
// "/a" gives "/"); trailing "/" ignored.
std::string pathDeletingLastComponent(std::string_view path);
// The last component ("/a/b/" gives "b", "/" gives "/").
std::string pathLastComponent(std::string_view path);
// The text after the last "." of the last component; "" when there is none
// or the "." begins or ends it.
std::string pathExtension(std::string_view path);
// The path without that extension and its ".".
std::string pathDeletingExtension(std::string_view path);

}  // namespace ns
