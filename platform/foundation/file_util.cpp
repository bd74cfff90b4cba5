#include "platform/foundation/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

namespace ns {

namespace {

// A prefix that only these temporaries carry: a user's own hidden file such
// as ".tmp.notes1" must never look like one, since the sweep removes them.
constexpr std::string_view kTemporaryPrefix = ".brivel-tmp.";
constexpr size_t kTemporaryRandomLength = 6;  // mkostemp's "XXXXXX"

// The characters mkostemp puts in place of the "X"s.
bool isTemporaryRandomCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// When this process started, as near as a static initialiser can tell.
const time_t kProcessStart = ::time(nullptr);

// How much older than both this process's start and the sweep a temporary
// must be to count as left behind. The kernel stamps a file's times from a
// coarser clock than the one processes read, and file systems keep them at
// a granularity of up to two seconds (FAT), so a temporary written in this
// process's first moments can carry a time before its start; beyond this
// margin none can. Being older than the sweep too keeps this process's own
// temporaries when the system clock is set back.
constexpr time_t kStampMarginSeconds = 3;

void setError(std::string* error, const std::string& what, int err) {
  if (error) *error = what + ": " + std::strerror(err);
}

std::string directoryOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::optional<std::string> writeTemporaryFileBeside(const std::string& path, std::string_view bytes, mode_t mode,
                                                    std::string* error, int* errorNumber, FileSync sync) {
  auto failed = [&](const std::string& what, int err) -> std::optional<std::string> {
    setError(error, what, err);
    if (errorNumber) *errorNumber = err;
    return std::nullopt;
  };
  if (path.empty()) return failed("empty path", ENOENT);
  auto slash = path.rfind('/');
  std::string tmpl = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                     std::string(kTemporaryPrefix) + std::string(kTemporaryRandomLength, 'X');
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return failed("cannot create a temporary file beside " + path, errno);
  auto fail = [&](const std::string& what) {
    int err = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    return failed(what, err);
  };
  if (::fchmod(fd, mode) != 0) return fail("cannot set the mode of " + tmpl);
  if (!writeAll(fd, bytes.data(), bytes.size())) return fail("cannot write " + tmpl);
  if (sync == FileSync::Synced && ::fsync(fd) != 0) return fail("cannot flush " + tmpl);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return failed("cannot close " + tmpl, err);
  }
  return tmpl;
}

void syncDirectoryOf(const std::string& path) {
  int dir = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

bool writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode, std::string* error,
                         FileSync sync) {
  auto tmp = writeTemporaryFileBeside(path, bytes, mode, error, nullptr, sync);
  if (!tmp) return false;
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp->c_str());
    setError(error, "cannot replace " + path, err);
    return false;
  }
  if (sync == FileSync::Synced) syncDirectoryOf(path);
  return true;
}

bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode, std::string* error,
                         FileSync sync) {
  return writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), mode,
                             error, sync);
}

bool isAtomicWriteTemporaryName(std::string_view name) {
  return name.size() == kTemporaryPrefix.size() + kTemporaryRandomLength && name.starts_with(kTemporaryPrefix) &&
         std::ranges::all_of(name.substr(kTemporaryPrefix.size()), isTemporaryRandomCharacter);
}

bool changedBeforeThisProcess(const struct stat& st) {
  const time_t cutoff = std::min(kProcessStart, ::time(nullptr));
  return st.st_mtim.tv_sec + kStampMarginSeconds < cutoff;
}

size_t removeStaleTemporaries(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (!dir) return 0;
  size_t removed = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    if (!isAtomicWriteTemporaryName(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (changedBeforeThisProcess(st) && ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

size_t removeStaleTemporariesOnce(const std::string& directory) {
  static std::mutex mutex;
  static auto* swept = new std::set<std::string>;  // lives for the process
  {
    std::lock_guard lock(mutex);
    if (!swept->insert(directory).second) return 0;
  }
  return removeStaleTemporaries(directory);
}

std::optional<std::vector<uint8_t>> readWholeFile(const std::string& path, std::string* error, int* errorNumber) {
  auto failed = [&](const std::string& what, int err) -> std::optional<std::vector<uint8_t>> {
    setError(error, what, err);
    if (errorNumber) *errorNumber = err;
    return std::nullopt;
  };
  // Non-blocking, so that a FIFO put in the file's place cannot hang the
  // reader; regular files ignore the flag.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return failed("cannot open " + path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return failed("cannot examine " + path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return failed("not a regular file: " + path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(st.st_size));
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return failed("cannot read " + path, err);
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return out;
}

bool createDirectories(const std::string& path, mode_t mode) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = directoryOf(path);
  if (parent != path && parent != "." && parent != "/" && !createDirectories(parent, mode)) return false;
  if (::mkdir(path.c_str(), mode) == 0) {
    // mkdir narrows the mode by the umask; the caller asked for this one.
    ::chmod(path.c_str(), mode);
  } else if (errno != EEXIST) {
    return false;
  }
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace ns
