// HMAC digests of byte buffers (the category of the platform's data type):
// message and key are used at their full length; the answer is the raw digest.
#pragma once

#include <cstdint>
#include <span>

#include "platform/foundation/value.h"

namespace HMAC {

using Bytes = std::span<const uint8_t>;

rt::Ref<ns::Data> md5HashWithKey(Bytes message, Bytes key);     // 16 bytes
rt::Ref<ns::Data> sha1HashWithKey(Bytes message, Bytes key);    // 20 bytes
rt::Ref<ns::Data> sha256HashWithKey(Bytes message, Bytes key);  // 32 bytes
rt::Ref<ns::Data> sha512HashWithKey(Bytes message, Bytes key);  // 64 bytes

inline rt::Ref<ns::Data> md5HashWithKey(const ns::Data& message, const ns::Data& key) {
  return md5HashWithKey(Bytes(message.bytes()), Bytes(key.bytes()));
}
inline rt::Ref<ns::Data> sha1HashWithKey(const ns::Data& message, const ns::Data& key) {
  return sha1HashWithKey(Bytes(message.bytes()), Bytes(key.bytes()));
}
inline rt::Ref<ns::Data> sha256HashWithKey(const ns::Data& message, const ns::Data& key) {
  return sha256HashWithKey(Bytes(message.bytes()), Bytes(key.bytes()));
}
inline rt::Ref<ns::Data> sha512HashWithKey(const ns::Data& message, const ns::Data& key) {
  return sha512HashWithKey(Bytes(message.bytes()), Bytes(key.bytes()));
}

}  // namespace HMAC
