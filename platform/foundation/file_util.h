// Whole-file reading and atomic whole-file writing.
//
// An atomic write puts the bytes into a temporary file in the target's own
// directory, renames it over the target and, unless asked not to, flushes
// the file and the directory to the disk around the rename. A reader sees
// either the old file or the new one, never a part of either; a synced write
// also survives a power loss, an unsynced one a killed process (the rename
// is atomic either way).
//
// Temporary files have short hidden names of their own, ".brivel-tmp." and
// six letters or digits, so a target name as long as the file system allows
// can still be written, and directory pruners can tell them from the files
// they keep. A process killed in the middle of a write leaves its temporary
// behind; a directory's owner can sweep those with removeStaleTemporaries,
// which takes nothing but names of exactly that form (a user's own file such
// as ".tmp.notes1" is never one).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ns {

// Whether an atomic write flushes to the disk. Caches whose content can be
// had again skip the flush (about a millisecond per file); everything else
// keeps it.
enum class FileSync { Synced, Unsynced };

// Writes `bytes` to `path` atomically with the given file mode (not narrowed
// by the umask). The directory must exist. On failure the target is left as
// it was, the temporary file is removed, false is answered and *error (when
// given) holds the reason.
bool writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0644,
                         std::string* error = nullptr, FileSync sync = FileSync::Synced);
bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode = 0644,
                         std::string* error = nullptr, FileSync sync = FileSync::Synced);

// The first half of an atomic write: the bytes in a new temporary file in
// the directory of `path`, flushed to the disk unless unsynced, with the
// given mode. Answers the temporary file's path, which the caller renames
// into place or removes; nullopt on failure (nothing is left behind), with
// *error and *errorNumber (the errno) set when given.
std::optional<std::string> writeTemporaryFileBeside(const std::string& path, std::string_view bytes, mode_t mode = 0644,
                                                    std::string* error = nullptr, int* errorNumber = nullptr,
                                                    FileSync sync = FileSync::Synced);

// Whether a file name is one that writeTemporaryFileBeside gives: the prefix
// and six letters or digits, nothing more.
bool isAtomicWriteTemporaryName(std::string_view name);

// Removes the temporaries of atomic writes directly inside `directory` (not
// in its subdirectories) whose last change is more than a few seconds older
// than this process's start (and than the sweep itself): those of writes
// that were cut off, never one that a write of this process is filling. The
// margin covers the coarse clock and granularity of file times, so one left
// in the last seconds before this process started waits for a later sweep.
// Answers how many were removed.
size_t removeStaleTemporaries(const std::string& directory);

// Whether a file whose status this is was last changed before this process
// started, by removeStaleTemporaries' margin: so it was written by an
// earlier process, never by this one.
bool changedBeforeThisProcess(const struct stat& st);

// removeStaleTemporaries, once per directory (as spelled) in this process:
// for the owners of a directory to call when they first use it. Answers how
// many were removed (0 after the first call).
size_t removeStaleTemporariesOnce(const std::string& directory);

// Writes all the bytes to the descriptor, going on after short writes and
// interruptions; false (errno set) on failure.
bool writeAll(int fd, const char* data, size_t size);

// Flushes the directory that holds `path`, so that a rename in it survives a
// power loss. Failures are ignored: the rename itself has happened.
void syncDirectoryOf(const std::string& path);

// The whole content of a regular file; nullopt when it cannot be read (a
// missing file, a directory, a read error), with *error set when given and
// *errorNumber the errno of the failure (EISDIR or EINVAL for an item that is
// no regular file).
std::optional<std::vector<uint8_t>> readWholeFile(const std::string& path, std::string* error = nullptr,
                                                  int* errorNumber = nullptr);

// Creates a directory and its missing parents; the directories made get
// `mode`. True when the path is a directory afterwards.
bool createDirectories(const std::string& path, mode_t mode = 0755);

}  // namespace ns
