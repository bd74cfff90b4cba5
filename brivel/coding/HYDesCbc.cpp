/*
 * Encrypts and decrypts with DES in CBC mode through nettle, adding PKCS#7 padding on the way in
 * and checking it on the way out. Each call builds the key schedule and copies the IV, so CBC's
 * chaining updates the copy and the caller's array stays unchanged. nettle's CBC routine then runs
 * over the whole buffer.
 */
#include "brivel/coding/HYDesCbc.h"

#include <nettle/cbc.h>
#include <nettle/des.h>

#include <algorithm>

namespace hydes {

namespace {

// nettle's block functions with the generic signature that its CBC mode
// takes.
void encryptBlocks(const void* ctx, size_t length, uint8_t* dst, const uint8_t* src) {
  des_encrypt(static_cast<const des_ctx*>(ctx), length, dst, src);
}
void decryptBlocks(const void* ctx, size_t length, uint8_t* dst, const uint8_t* src) {
  des_decrypt(static_cast<const des_ctx*>(ctx), length, dst, src);
}

des_ctx schedule(const Key& key) {
  des_ctx ctx;
  // Weak keys are accepted: nettle still builds their schedule, and the
  // standard does not forbid them.
  des_set_key(&ctx, key.data());
  return ctx;
}

}  // namespace

std::vector<uint8_t> encrypt(const Key& key, const IV& iv, std::span<const uint8_t> plain) {
  // The pad length runs from 1 to 8: 5 bytes get 3 bytes of value 3, and 8 bytes get a full block
  // of eight 8s.
  const size_t pad = DES_BLOCK_SIZE - plain.size() % DES_BLOCK_SIZE;
  std::vector<uint8_t> buf(plain.size() + pad, static_cast<uint8_t>(pad));
  std::copy(plain.begin(), plain.end(), buf.begin());
  des_ctx ctx = schedule(key);
  IV chain = iv;
  cbc_encrypt(&ctx, encryptBlocks, DES_BLOCK_SIZE, chain.data(), buf.size(), buf.data(), buf.data());
  return buf;
}

std::optional<std::vector<uint8_t>> decrypt(const Key& key, const IV& iv, std::span<const uint8_t> cipher) {
  if (cipher.empty() || cipher.size() % DES_BLOCK_SIZE != 0) return std::nullopt;
  std::vector<uint8_t> buf(cipher.size());
  des_ctx ctx = schedule(key);
  IV chain = iv;
  cbc_decrypt(&ctx, decryptBlocks, DES_BLOCK_SIZE, chain.data(), cipher.size(), buf.data(), cipher.data());
  const uint8_t pad = buf.back();
  // A last byte of 0 or above 8 cannot be a pad length, so the text is rejected.
  if (pad == 0 || pad > DES_BLOCK_SIZE) return std::nullopt;
  for (size_t i = buf.size() - pad; i < buf.size(); ++i)
    if (buf[i] != pad) return std::nullopt;
  buf.resize(buf.size() - pad);
  return buf;
}

}  // namespace hydes
