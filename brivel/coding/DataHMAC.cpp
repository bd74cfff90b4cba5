/*
 * Computes keyed digests with nettle's HMAC functions. One template runs a hash's set-key, update
 * and digest calls on a fresh context and wraps the full-size digest in a data object. Each
 * exported function chooses the context type, digest size and functions of its hash.
 */
#include "brivel/coding/DataHMAC.h"

#include <nettle/hmac.h>

namespace HMAC {

namespace {

// One HMAC with nettle's set_key/update/digest triple for a digest type.
template <class Ctx, size_t kSize, auto SetKey, auto Update, auto Digest>
rt::Ref<ns::Data> run(Bytes message, Bytes key) {
  Ctx ctx;
  SetKey(&ctx, key.size(), key.data());
  Update(&ctx, message.size(), message.data());
  // The buffer has the digest's full length, so the digest call writes the whole tag rather than a
  // truncated one.
  std::vector<uint8_t> out(kSize);
  Digest(&ctx, out.size(), out.data());
  return ns::Data::make(std::move(out));
}

}  // namespace

rt::Ref<ns::Data> md5HashWithKey(Bytes message, Bytes key) {
  return run<hmac_md5_ctx, MD5_DIGEST_SIZE, hmac_md5_set_key, hmac_md5_update, hmac_md5_digest>(message, key);
}

rt::Ref<ns::Data> sha1HashWithKey(Bytes message, Bytes key) {
  return run<hmac_sha1_ctx, SHA1_DIGEST_SIZE, hmac_sha1_set_key, hmac_sha1_update, hmac_sha1_digest>(message, key);
}

rt::Ref<ns::Data> sha256HashWithKey(Bytes message, Bytes key) {
  return run<hmac_sha256_ctx, SHA256_DIGEST_SIZE, hmac_sha256_set_key, hmac_sha256_update, hmac_sha256_digest>(
      message, key);
}

rt::Ref<ns::Data> sha512HashWithKey(Bytes message, Bytes key) {
  return run<hmac_sha512_ctx, SHA512_DIGEST_SIZE, hmac_sha512_set_key, hmac_sha512_update, hmac_sha512_digest>(
      message, key);
}

}  // namespace HMAC
