/*
 * Computes MD5 digests with nettle. fileMD5 streams a file through the context and answers
 * lower-case hexadecimal, MD5 answers the raw 16 bytes, and MD5String hex-encodes MD5's result in
 * upper case, so the two text forms differ in case.
 */
#include "brivel/coding/HYUtilMd5.h"

#include <fcntl.h>
#include <nettle/md5.h>
#include <unistd.h>

#include <cerrno>

RT_DEFINE_CLASS_PLAIN(HYUtilMd5)

namespace {

std::string hexOf(const uint8_t* d, size_t n, const char* digits) {
  std::string out(n * 2, '\0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[d[i] >> 4];
    out[2 * i + 1] = digits[d[i] & 0xF];
  }
  return out;
}

}  // namespace

std::optional<std::string> HYUtilMd5::fileMD5(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of processes started by exec while the file is open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  md5_ctx ctx;
  md5_init(&ctx);
  uint8_t piece[256];
  bool failed = false;
  for (;;) {
    ssize_t n = ::read(fd, piece, sizeof piece);
    // An interrupted read is retried rather than treated as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A path that opens but cannot be read (a directory) has no digest.
      failed = true;
      break;
    }
    // End of file; an empty file gives the digest of empty input.
    if (n == 0) break;
    md5_update(&ctx, static_cast<size_t>(n), piece);
  }
  ::close(fd);
  if (failed) return std::nullopt;
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&ctx, sizeof digest, digest);
  return hexOf(digest, sizeof digest, "0123456789abcdef");
}

rt::Ref<ns::Data> HYUtilMd5::MD5(Bytes bytes) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, bytes.size(), bytes.data());
  std::vector<uint8_t> digest(MD5_DIGEST_SIZE);
  md5_digest(&ctx, digest.size(), digest.data());
  return ns::Data::make(std::move(digest));
}

// nil is hashed as empty input.
rt::Ref<ns::Data> HYUtilMd5::MD5(const rt::Ref<ns::Data>& data) { return data ? MD5(Bytes(data->bytes())) : MD5(Bytes()); }

std::string HYUtilMd5::MD5String(Bytes bytes) {
  auto d = MD5(bytes);
  return hexOf(d->bytes().data(), d->length(), "0123456789ABCDEF");
}

std::string HYUtilMd5::MD5String(const rt::Ref<ns::Data>& data) {
  return data ? MD5String(Bytes(data->bytes())) : MD5String(Bytes());
}
