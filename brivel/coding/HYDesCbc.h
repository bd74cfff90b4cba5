// DES in CBC mode with PKCS#7 padding over raw bytes: the layer under the
// text operations of HYUtilCoding, which take their key from a text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace hydes {

using Key = std::array<uint8_t, 8>;
using IV = std::array<uint8_t, 8>;

// The plain bytes padded to the next multiple of 8 (a whole block of padding
// when already aligned) and enciphered.
std::vector<uint8_t> encrypt(const Key& key, const IV& iv, std::span<const uint8_t> plain);

// Deciphers and strips the padding; nullopt when the length is not a positive
// multiple of 8 or the padding is not valid PKCS#7.
std::optional<std::vector<uint8_t>> decrypt(const Key& key, const IV& iv, std::span<const uint8_t> cipher);

}  // namespace hydes
