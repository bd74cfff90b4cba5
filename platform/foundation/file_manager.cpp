/*
 * Implements FileManager's file operations on POSIX and Linux system calls, plus plain-string path
 * helpers. Each failing step passes its errno, path and read-or-write flag through fail or report
 * into errorForErrno, which picks a read or write error code and attaches the strerror text and
 * the path. copyItemAtPath walks the source with copyTree, which recreates links, regular files,
 * directories and FIFOs and sets `made` so that a failed copy can be removed. moveItemAtPath tries
 * a rename that refuses to replace, then a test-then-rename, then copy-then-remove across file
 * systems. replaceItemAtPath swaps directories with RENAME_EXCHANGE or through a temporary sibling
 * name.
 */
#include "platform/foundation/file_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "platform/foundation/file_util.h"

namespace ns {

namespace {

// Each listed attribute name is compared against this prefix with strncmp; only names that begin
// with it are copied.
constexpr const char* kUserNamespace = "user.";

// Where a system call failed: the errno, the path it concerned, and whether
// it was a write (the platform's codes differ for reads and writes).
struct Failure {
  int err = 0;
  std::string path;
  // Defaults to true, so a Failure that is never filled in reports a write error.
  bool writing = true;
};

// A null `error` means the caller wants no error object, and none is built.
void report(Ref<Error>* error, const Failure& f) {
  if (error) *error = FileManager::errorForErrno(f.err, f.path, f.writing);
}

// Always returns false, so callers can write `return fail(...)` or `ok || fail(...)`.
bool fail(Ref<Error>* error, int err, const std::string& path, bool writing) {
  report(error, Failure{err, path, writing});
  return false;
}

// A std::string can hold a NUL byte, but c_str() would end the path there and the system call
// would act on a shorter path; callers refuse such paths first.
bool hasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// std::sort on std::string orders bytewise, so "B" comes before "a".
Ref<Array> sortedNames(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::vector<Id> items;
  items.reserve(names.size());
  for (auto& n : names) items.push_back(str(std::move(n)));
  return Array::make(std::move(items));
}

// The names inside a directory, unsorted; false with errno on failure.
bool readNames(const std::string& path, std::vector<std::string>& names, int& err) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) {
    err = errno;
    return false;
  }
  // readdir returns null both at the end and on error; only a nonzero errno tells them apart, so
  // it is cleared before each call.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  // Taken before closedir, which could change errno.
  err = errno;
  ::closedir(dir);
  return err == 0;
}

// "user." extended attributes from one open item to another; the others
// (security, system, trusted) belong to the system and are not copied.
// Best effort: a file system without extended attributes copies none.
void copyUserAttributes(int from, int to) {
  // The first call, with no buffer, asks for the list's size. Zero means no attributes and a
  // negative answer means none can be read; either way nothing is copied.
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size <= 0) return;
  std::vector<char> names(static_cast<size_t>(size));
  // The list can change between the two calls, so only the size this call returns is used.
  size = ::flistxattr(from, names.data(), names.size());
  if (size <= 0) return;
  std::vector<char> value;
  // The list is NUL-separated names, e.g. "user.a\0security.b\0". Each pass steps `i` over one
  // name and its terminator.
  for (size_t i = 0; i < static_cast<size_t>(size);) {
    const char* name = names.data() + i;
    // Bounded by the bytes left, so a last name without a terminator is not read past the list.
    size_t len = ::strnlen(name, static_cast<size_t>(size) - i);
    i += len + 1;
    if (std::strncmp(name, kUserNamespace, std::strlen(kUserNamespace)) != 0) continue;
    // The same two-call pattern for the value; an attribute that vanishes or cannot be read is
    // skipped.
    ssize_t vsize = ::fgetxattr(from, name, nullptr, 0);
    if (vsize < 0) continue;
    value.resize(static_cast<size_t>(vsize));
    vsize = ::fgetxattr(from, name, value.data(), value.size());
    if (vsize < 0) continue;
    ::fsetxattr(to, name, value.data(), static_cast<size_t>(vsize), 0);
  }
}

// Copies the bytes from one descriptor to another: in the kernel where it
// can (which may share blocks on file systems that allow it), by reading and
// writing where it cannot.
bool copyBytes(int in, int out) {
  bool kernelCopy = true;
  for (;;) {
    if (kernelCopy) {
      // Null offsets make the kernel use and advance both descriptors' own offsets, so the
      // read/write fallback resumes exactly where the kernel copy stopped. Each call moves at most
      // 1 GiB.
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
      if (n > 0) continue;
      // Zero bytes copied means the input is at its end.
      if (n == 0) return true;
      if (errno == EINTR) continue;
      // These errors mean the kernel cannot copy between this pair of descriptors (e.g. EXDEV
      // across file systems), so the copy falls back to reading and writing; any other error ends
      // it.
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP && errno != EPERM) return false;
      kernelCopy = false;  // continue from the current offsets by hand
    }
    char buf[65536];
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    // A false from writeAll ends the copy with failure.
    if (!writeAll(out, buf, static_cast<size_t>(n))) return false;
  }
}

// Copies one item (recursively for a directory) to a destination that does
// not exist. `made` becomes true once the destination itself was created,
// so that the caller knows whether a failure left something to clean up.
bool copyTree(const std::string& source, const std::string& destination, bool& made, Failure& failure) {
  // Records where the step failed and returns false, so each step can `return failed(...)`.
  auto failed = [&](int err, const std::string& path, bool writing) {
    failure = Failure{err, path, writing};
    return false;
  };
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return failed(errno, source, false);
  // 07777 keeps the setuid, setgid and sticky bits along with the permissions.
  const mode_t mode = st.st_mode & 07777;
  // Access time then modification time, the order utimensat and futimens take.
  const timespec times[2] = {st.st_atim, st.st_mtim};

  if (S_ISLNK(st.st_mode)) {
    // One byte larger than lstat's size, so an answer that fills the buffer shows the target may
    // have been cut short.
    std::vector<char> target(static_cast<size_t>(st.st_size) + 1);
    for (;;) {
      ssize_t n = ::readlink(source.c_str(), target.data(), target.size());
      if (n < 0) return failed(errno, source, false);
      // E.g. st_size 10 gives an 11-byte buffer; an answer of 11 means the link grew, so the
      // buffer doubles to 22 and readlink runs again.
      if (static_cast<size_t>(n) < target.size()) {
        target.resize(static_cast<size_t>(n));
        break;
      }
      target.resize(target.size() * 2);  // the link changed since lstat
    }
    // readlink does not NUL-terminate, and symlink needs a C string.
    target.push_back('\0');
    if (::symlink(target.data(), destination.c_str()) != 0) return failed(errno, destination, true);
    made = true;
    ::utimensat(AT_FDCWD, destination.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return true;
  }

  if (S_ISREG(st.st_mode)) {
    // O_NOFOLLOW makes open fail if the source became a link after lstat.
    int in = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return failed(errno, source, false);
    // O_EXCL fails if the destination appeared meanwhile; 0600 keeps it private to the owner until
    // its final mode is set.
    int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
      int err = errno;
      ::close(in);
      return failed(err, destination, true);
    }
    made = true;
    bool ok = copyBytes(in, out);
    // Captured straight after the copy, before close or fchmod can change errno.
    int err = errno;
    if (ok) {
      copyUserAttributes(in, out);
      // Mode and times are set after the bytes are written, and fsync flushes before success is
      // reported. The chain stops at its first failure, whose errno is then kept.
      ok = ::fchmod(out, mode) == 0 && ::futimens(out, times) == 0 && ::fsync(out) == 0;
      err = errno;
    }
    ::close(in);
    // A failed close counts only when everything before it succeeded, so an earlier errno is not
    // overwritten.
    if (::close(out) != 0 && ok) {
      ok = false;
      err = errno;
    }
    return ok || failed(err, destination, true);
  }

  if (S_ISDIR(st.st_mode)) {
    std::vector<std::string> names;
    int err = 0;
    if (!readNames(source, names, err)) return failed(err, source, false);
    // Sorted so that children are copied in a stable order.
    std::sort(names.begin(), names.end());
    // Writable by us while it fills; its own mode comes last.
    if (::mkdir(destination.c_str(), 0700) != 0) return failed(errno, destination, true);
    made = true;
    for (const auto& name : names) {
      bool childMade = false;
      // `childMade` stays local: on failure the caller removes the whole destination, children
      // included, and `failure` already holds the child's error.
      if (!copyTree(source + "/" + name, destination + "/" + name, childMade, failure)) return false;
    }
    // Both directories are opened again so that the descriptor-based attribute, mode and time
    // calls can be used.
    int from = ::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int to = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (from >= 0 && to >= 0) copyUserAttributes(from, to);
    if (from >= 0) ::close(from);
    // Mode and times come after the children: adding entries would change the modification time,
    // and a read-only mode would block creating them.
    bool ok = to >= 0 && ::fchmod(to, mode) == 0 && ::futimens(to, times) == 0;
    err = errno;
    if (to >= 0) ::close(to);
    return ok || failed(err, destination, true);
  }

  if (S_ISFIFO(st.st_mode)) {
    // mkfifo applies the process umask to `mode`; times are not copied.
    if (::mkfifo(destination.c_str(), mode) != 0) return failed(errno, destination, true);
    made = true;
    return true;
  }
  // Sockets and devices have no content that a copy could carry.
  return failed(ENOTSUP, source, false);
}

// Removes an item without following links; false with errno on failure.
bool removeTree(const std::string& path, int& err) {
  // remove_all does not follow links, the error_code form does not throw, and a path that does not
  // exist is not an error.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
  err = ec.value();
  return !ec;
}

// The errors renameat2 gives when a flag is not supported by the kernel or file system.
bool exchangeUnsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

}  // namespace

// ---------------------------------------------------------------------------

Ref<Error> FileManager::errorForErrno(int err, const std::string& path, bool writing) {
  int64_t code;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      // ENOTDIR means a component on the way is not a directory, so the item does not exist
      // either.
      code = writing ? kNoSuchFileError : kReadNoSuchFileError;
      break;
    case EACCES:
    case EPERM:
      code = writing ? kWriteNoPermissionError : kReadNoPermissionError;
      break;
    case ENAMETOOLONG:
      code = writing ? kWriteInvalidFileNameError : kReadInvalidFileNameError;
      break;
    case EEXIST:
    case ENOTEMPTY:
      // Reads have no code for an existing item, so they get the unknown read error.
      code = writing ? kWriteFileExistsError : kReadUnknownError;
      break;
    case ENOSPC:
    case EDQUOT:
      code = writing ? kWriteOutOfSpaceError : kReadUnknownError;
      break;
    case EROFS:
      code = writing ? kWriteVolumeReadOnlyError : kReadUnknownError;
      break;
    default:
      code = writing ? kWriteUnknownError : kReadUnknownError;
  }
  std::string reason = std::strerror(err);
  auto info = Dictionary::make();
  // E.g. "/tmp/x: No such file or directory".
  info->setObject(str(path + ": " + reason), kLocalizedDescriptionKey);
  info->setObject(str(path), kFilePathErrorKey);
  // The underlying error keeps the raw errno and its POSIX domain for callers that need it.
  info->setObject(Error::make("NSPOSIXErrorDomain", err, reason), kUnderlyingErrorKey);
  return std::make_shared<Error>(kErrorDomain, code, info);
}

// stat follows links, so a dangling link answers false; `isDirectory` is left untouched on false.
bool FileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) {
  struct stat st {};
  if (path.empty() || hasNul(path) || ::stat(path.c_str(), &st) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

// access checks against the real user and group IDs.
static bool accessible(const std::string& path, int how) {
  return !path.empty() && !hasNul(path) && ::access(path.c_str(), how) == 0;
}
bool FileManager::isReadableFileAtPath(const std::string& path) { return accessible(path, R_OK); }
bool FileManager::isWritableFileAtPath(const std::string& path) { return accessible(path, W_OK); }
bool FileManager::isExecutableFileAtPath(const std::string& path) { return accessible(path, X_OK); }

bool FileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories, Ref<Error>* error) {
  // An empty path or one with a NUL is reported as a missing file.
  if (path.empty() || hasNul(path)) return fail(error, ENOENT, path, true);
  if (!withIntermediateDirectories) {
    // The process umask narrows 0755.
    if (::mkdir(path.c_str(), 0755) != 0) return fail(error, errno, path, true);
    return true;
  }
  struct stat st {};
  // An existing directory counts as success; an existing non-directory is EEXIST.
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) || fail(error, EEXIST, path, true);
  // Parents are made first by recursion: "a/b/c" makes "a", then "a/b", then "a/b/c".
  std::string parent = pathDeletingLastComponent(path);
  // Recursion stops at an empty parent (a one-component relative path) or at the root.
  if (!parent.empty() && parent != path && parent != "/" && !createDirectoryAtPath(parent, true, error)) return false;
  // Another thread or process may make it at the same moment: that is fine.
  if (::mkdir(path.c_str(), 0755) != 0 && !(errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
    return fail(error, errno, path, true);
  return true;
}

bool FileManager::copyItemAtPath(const std::string& source, const std::string& destination, Ref<Error>* error) {
  if (hasNul(source) || source.empty()) return fail(error, ENOENT, source, false);
  if (hasNul(destination) || destination.empty()) return fail(error, ENOENT, destination, true);
  struct stat st {}, existing {};
  // lstat, so a link source is copied as a link, not as its target.
  if (::lstat(source.c_str(), &st) != 0) return fail(error, errno, source, false);
  // Anything at the destination, even a dangling link, refuses the copy.
  if (::lstat(destination.c_str(), &existing) == 0) return fail(error, EEXIST, destination, true);
  // A directory copied into itself would never end.
  if (S_ISDIR(st.st_mode) && isInside(canonicalLocation(destination), canonicalLocation(source)))
    return fail(error, EINVAL, destination, true);
  bool made = false;
  Failure failure;
  if (copyTree(source, destination, made, failure)) return true;
  // Only when copyTree created the destination is there a partial tree to remove.
  if (made) {
    int ignored = 0;
    removeTree(destination, ignored);
  }
  // `failure` was taken before the cleanup, so the removal does not change the error reported.
  report(error, failure);
  return false;
}

bool FileManager::moveItemAtPath(const std::string& source, const std::string& destination, Ref<Error>* error) {
  if (hasNul(source) || source.empty()) return fail(error, ENOENT, source, false);
  if (hasNul(destination) || destination.empty()) return fail(error, ENOENT, destination, true);
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return fail(error, errno, source, false);
  // RENAME_NOREPLACE refuses in one step if the destination exists.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
    syncDirectoryOf(destination);
    return true;
  }
  int err = errno;
  // ENOSYS and EOPNOTSUPP are folded into EINVAL so that all three reach the same fallback.
  if (exchangeUnsupported(err) && err != EINVAL) err = EINVAL;
  if (err == EINVAL) {
    // Either a move into itself (refused by rename too) or a file system
    // that cannot refuse to replace in one step: test, then rename.
    if (::lstat(destination.c_str(), &st) == 0) return fail(error, EEXIST, destination, true);
    if (::rename(source.c_str(), destination.c_str()) != 0) return fail(error, errno, destination, true);
    syncDirectoryOf(destination);
    return true;
  }
  // EEXIST names the destination; any other error names the source.
  if (err != EXDEV) return fail(error, err, err == EEXIST ? destination : source, true);
  // Across file systems: a whole copy first, then the source goes.
  if (!copyItemAtPath(source, destination, error)) return false;
  // If removal fails, the full copy stays at the destination and the error names the source.
  if (!removeTree(source, err)) return fail(error, err, source, true);
  return true;
}

bool FileManager::removeItemAtPath(const std::string& path, Ref<Error>* error) {
  if (path.empty() || hasNul(path)) return fail(error, ENOENT, path, true);
  struct stat st {};
  // remove_all succeeds on a missing path, so lstat comes first to report it.
  if (::lstat(path.c_str(), &st) != 0) return fail(error, errno, path, true);
  int err = 0;
  return removeTree(path, err) || fail(error, err, path, true);
}

bool FileManager::replaceItemAtPath(const std::string& original, const std::string& replacement, Ref<Error>* error) {
  if (original.empty() || hasNul(original)) return fail(error, ENOENT, original, true);
  struct stat newer {}, older {};
  // The replacement is read, not written, so its errors use the read codes; an empty one is given
  // ENOENT directly.
  if (replacement.empty() || hasNul(replacement) || ::lstat(replacement.c_str(), &newer) != 0)
    return fail(error, replacement.empty() ? ENOENT : errno, replacement, false);
  bool hasOriginal = ::lstat(original.c_str(), &older) == 0;
  // With no original, or with neither item a directory, one rename replaces the original in a
  // single step.
  if (!hasOriginal || (!S_ISDIR(older.st_mode) && !S_ISDIR(newer.st_mode))) {
    if (::rename(replacement.c_str(), original.c_str()) != 0) return fail(error, errno, original, true);
    syncDirectoryOf(original);
    return true;
  }
  int err = 0;
  // RENAME_EXCHANGE swaps the two items in one step, leaving the old one at the replacement's
  // path.
  if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, original.c_str(), RENAME_EXCHANGE) == 0) {
    syncDirectoryOf(original);
    removeTree(replacement, err);  // the old item now lies there
    return true;
  }
  // Any error other than a missing exchange feature is reported and nothing has moved.
  if (!exchangeUnsupported(errno)) return fail(error, errno, original, true);
  std::string aside = temporarySiblingPath(original);
  // The original is moved aside first so that the replacement's rename cannot fail on an existing
  // directory.
  if (::rename(original.c_str(), aside.c_str()) != 0) return fail(error, errno, original, true);
  // If the replacement cannot take its place, the original is put back before the error is
  // reported.
  if (::rename(replacement.c_str(), original.c_str()) != 0) {
    err = errno;
    ::rename(aside.c_str(), original.c_str());
    return fail(error, err, original, true);
  }
  syncDirectoryOf(original);
  // The old item is removed best effort; its errors are ignored.
  removeTree(aside, err);
  return true;
}

Ref<Array> FileManager::contentsOfDirectoryAtPath(const std::string& path, Ref<Error>* error) {
  if (path.empty() || hasNul(path)) {
    fail(error, ENOENT, path, false);
    return nullptr;
  }
  std::vector<std::string> names;
  int err = 0;
  if (!readNames(path, names, err)) {
    fail(error, err, path, false);
    return nullptr;
  }
  // Names come back sorted, without "." and "..".
  return sortedNames(std::move(names));
}

Ref<Array> FileManager::subpathsOfDirectoryAtPath(const std::string& path, Ref<Error>* error) {
  std::vector<std::string> top;
  int err = 0;
  if (path.empty() || hasNul(path) || !readNames(path, top, err)) {
    // A bad path reports ENOENT; otherwise readNames' errno is reported.
    fail(error, path.empty() || hasNul(path) ? ENOENT : err, path, false);
    return nullptr;
  }
  std::vector<Id> out;
  // Depth first, each directory before its contents. A subdirectory that
  // cannot be read is listed itself and skipped over.
  auto walk = [&](auto& self, const std::string& relative, std::vector<std::string> names) -> void {
    // Each level is sorted, so the result is stable: e.g. "a", "a/x", "b".
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      std::string rel = relative.empty() ? name : relative + "/" + name;
      out.push_back(str(rel));
      std::string full = path + "/" + rel;
      struct stat st {};
      // lstat, so a link to a directory is listed but not entered.
      if (::lstat(full.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      std::vector<std::string> inner;
      int ignored = 0;
      // A directory whose names cannot be read is listed but not descended into, and no error is
      // reported.
      if (readNames(full, inner, ignored)) self(self, rel, std::move(inner));
    }
  };
  // The generic lambda receives itself as `self` so that it can recurse.
  walk(walk, "", std::move(top));
  return Array::make(std::move(out));
}

Ref<Dictionary> FileManager::attributesOfItemAtPath(const std::string& path, Ref<Error>* error) {
  if (path.empty() || hasNul(path)) {
    fail(error, ENOENT, path, false);
    return nullptr;
  }
  struct statx sx {};
  // AT_SYMLINK_NOFOLLOW reports a link's own attributes; AT_NO_AUTOMOUNT keeps the call from
  // triggering an automount.
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &sx) !=
      0) {
    fail(error, errno, path, false);
    return nullptr;
  }
  const char* type = kFileTypeUnknown;
  switch (sx.stx_mode & S_IFMT) {
    case S_IFDIR: type = kFileTypeDirectory; break;
    case S_IFREG: type = kFileTypeRegular; break;
    case S_IFLNK: type = kFileTypeSymbolicLink; break;
    case S_IFSOCK: type = kFileTypeSocket; break;
    case S_IFCHR: type = kFileTypeCharacterSpecial; break;
    case S_IFBLK: type = kFileTypeBlockSpecial; break;
    default: break;  // FIFOs have no type of their own on the platform
  }
  // Seconds plus nanoseconds as a fraction: 1 s and 500000000 ns give 1.5.
  auto date = [](const statx_timestamp& t) { return Date::fromUnix(static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9); };
  auto attrs = Dictionary::make();
  attrs->setObject(str(type), kFileType);
  attrs->setObject(Number::fromUInt(sx.stx_size, 'Q'), kFileSize);
  attrs->setObject(date(sx.stx_mtime), kFileModificationDate);
  // When the file system does not report a birth time, STATX_BTIME is absent from stx_mask and the
  // modification time stands in.
  attrs->setObject(date((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime), kFileCreationDate);
  attrs->setObject(Number::fromUInt(sx.stx_mode & 07777, 'S'), kFilePosixPermissions);
  attrs->setObject(Number::fromUInt(sx.stx_nlink, 'Q'), kFileReferenceCount);
  attrs->setObject(Number::fromUInt(sx.stx_uid, 'Q'), kFileOwnerAccountID);
  attrs->setObject(Number::fromUInt(sx.stx_gid, 'Q'), kFileGroupOwnerAccountID);
  // One buffer serves both lookups; the user name is taken before the group lookup reuses it.
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* user = nullptr;
  // The name is left out when the lookup fails or the ID has no entry.
  if (::getpwuid_r(sx.stx_uid, &pw, buf.data(), buf.size(), &user) == 0 && user && user->pw_name)
    attrs->setObject(str(user->pw_name), kFileOwnerAccountName);
  group gr{};
  group* grp = nullptr;
  if (::getgrgid_r(sx.stx_gid, &gr, buf.data(), buf.size(), &grp) == 0 && grp && grp->gr_name)
    attrs->setObject(str(grp->gr_name), kFileGroupOwnerAccountName);
  // The device number is rebuilt from the major and minor parts statx reports separately.
  attrs->setObject(Number::fromUInt(makedev(sx.stx_dev_major, sx.stx_dev_minor), 'Q'), kFileSystemNumber);
  attrs->setObject(Number::fromUInt(sx.stx_ino, 'Q'), kFileSystemFileNumber);
  return attrs;
}

Ref<Data> FileManager::contentsAtPath(const std::string& path, Ref<Error>* error) {
  if (path.empty() || hasNul(path)) {
    fail(error, ENOENT, path, false);
    return nullptr;
  }
  int err = 0;
  auto bytes = readWholeFile(path, nullptr, &err);
  if (!bytes) {
    fail(error, err, path, false);
    return nullptr;
  }
  return Data::make(std::move(*bytes));
}

bool FileManager::setExcludedFromBackup(const std::string& path, bool excluded, Ref<Error>* error) {
  if (path.empty() || hasNul(path)) return fail(error, ENOENT, path, true);
  if (excluded) {
    // sizeof minus one leaves out the terminating NUL, so five bytes are stored.
    static constexpr char kNo[] = "false";
    if (::setxattr(path.c_str(), kExcludedFromBackupAttribute, kNo, sizeof kNo - 1, 0) != 0)
      return fail(error, errno, path, true);
    return true;
  }
  // ENODATA means the attribute was already absent, which counts as success.
  if (::removexattr(path.c_str(), kExcludedFromBackupAttribute) != 0 && errno != ENODATA)
    return fail(error, errno, path, true);
  return true;
}

bool FileManager::isExcludedFromBackup(const std::string& path) {
  // Room for eight bytes: a longer value makes getxattr fail, and the answer is then false.
  char value[8] = {};
  if (path.empty() || hasNul(path)) return false;
  ssize_t n = ::getxattr(path.c_str(), kExcludedFromBackupAttribute, value, sizeof value);
  // True only for exactly the five bytes setExcludedFromBackup stores.
  return n == 5 && std::string_view(value, 5) == "false";
}

std::string FileManager::temporarySiblingPath(const std::string& path) {
  // Shared by all threads and atomic, so two calls never get the same counter value.
  static std::atomic<uint64_t> counter{0};
  // Each thread seeds its own generator once, on first use.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::string parent = pathDeletingLastComponent(path);
  // No parent gives "."; a parent of "/" gives "" so that the candidate is "/.name..." and not
  // "//.name...".
  const std::string dir = parent.empty() ? std::string(".") : parent == "/" ? std::string() : std::move(parent);
  std::string name = pathLastComponent(path);
  // Keep the name short enough for the file system's limit.
  if (name.size() > 200) name.resize(200);
  for (;;) {
    char suffix[48];
    // Hex random value then hex counter: at most 2 + 16 + 16 characters and a NUL, within 48.
    std::snprintf(suffix, sizeof suffix, ".~%llx%llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(counter.fetch_add(1)));
    // A hidden name in the same directory, so that renames to and from it stay on one file system.
    std::string candidate = dir + "/." + name + suffix;
    struct stat st {};
    // A candidate is returned only when lstat reports it missing; otherwise a new suffix is tried.
    if (::lstat(candidate.c_str(), &st) != 0 && errno == ENOENT) return candidate;
  }
}

// Only the parent is resolved, so a link as the last component is not followed.
std::string FileManager::canonicalLocation(const std::string& path) {
  std::string last = pathLastComponent(path);
  std::string parent = pathDeletingLastComponent(path);
  std::error_code ec;
  // weakly_canonical resolves the part that exists and normalizes the rest.
  auto dir = std::filesystem::weakly_canonical(parent.empty() ? std::string(".") : parent, ec);
  // If that fails, the parent is made absolute and normalized lexically, without touching the file
  // system.
  if (ec) dir = std::filesystem::absolute(parent.empty() ? std::string(".") : parent, ec).lexically_normal();
  std::string out = dir.string();
  if (last == "/" ) return "/";
  if (last == ".") return out;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  // E.g. "/tmp/../var/x" gives parent "/var" and "/var/x"; under the root, "" + "/" + last avoids
  // "//".
  return (out == "/" ? "" : out) + "/" + last;
}

bool FileManager::isInside(const std::string& inner, const std::string& outer) {
  // The root contains every other absolute path.
  if (outer == "/") return inner.size() > 1 && inner.front() == '/';
  // The '/' check keeps "/ab" from counting as inside "/a"; equal paths are not inside each other.
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

// ---------------------------------------------------------------------------

bool pathHasParentComponent(std::string_view path) {
  size_t start = 0;
  // `<=` also tests the piece after the last slash, which is empty for "a/".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    // Whole components only: "a/../b" is true, "a..b" is false.
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// A lone "/" is kept.
static std::string_view trimTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// "/a/b/" gives "/a", "/a" gives "/", "a" gives "".
std::string pathDeletingLastComponent(std::string_view path) {
  std::string_view p = trimTrailingSlashes(path);
  size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return "";
  p = p.substr(0, slash);
  // Repeated slashes go too: "a//b" gives "a".
  p = trimTrailingSlashes(p);
  return p.empty() ? "/" : std::string(p);
}

// "/a/b/" gives "b"; "/" gives itself.
std::string pathLastComponent(std::string_view path) {
  std::string_view p = trimTrailingSlashes(path);
  if (p == "/") return "/";
  size_t slash = p.rfind('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string pathExtension(std::string_view path) {
  std::string last = pathLastComponent(path);
  size_t dot = last.rfind('.');
  // A leading dot (".profile") or a trailing one ("a.") gives no extension; "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0 || dot + 1 == last.size()) return "";
  return last.substr(dot + 1);
}

std::string pathDeletingExtension(std::string_view path) {
  std::string_view p = trimTrailingSlashes(path);
  std::string ext = pathExtension(p);
  if (ext.empty()) return std::string(p);
  // The extension and its dot go: "/x/a.txt/" gives "/x/a".
  return std::string(p.substr(0, p.size() - ext.size() - 1));
}

}  // namespace ns
