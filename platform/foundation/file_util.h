// Whole-file reading and atomic whole-file writing.
//
// An atomic write puts the bytes into a temporary file in the target's own
// directory, flushes it to the disk, renames it over the target and flushes
// the directory, so a reader sees either the old file or the new one, never
// a part of either, even across a power loss.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ns {

// Writes `bytes` to `path` atomically with the given file mode (not narrowed
// by the umask). The directory must exist. On failure the target is left as
// it was, the temporary file is removed, false is answered and *error (when
// given) holds the reason.
bool writeFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0644,
                         std::string* error = nullptr);
bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode = 0644,
                         std::string* error = nullptr);

// The first half of an atomic write: the bytes in a new temporary file in
// the directory of `path` (named after it), flushed to the disk, with the
// given mode. Answers the temporary file's path, which the caller renames
// into place or removes; nullopt on failure (nothing is left behind), with
// *error and *errorNumber (the errno) set when given.
std::optional<std::string> writeTemporaryFileBeside(const std::string& path, std::string_view bytes, mode_t mode = 0644,
                                                    std::string* error = nullptr, int* errorNumber = nullptr);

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
