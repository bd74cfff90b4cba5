// Text in a named character set: the platform's reading of bytes in the
// encoding that an IANA charset name ("utf-8", "GBK", "ISO-8859-1",
// "Shift_JIS", ...) stands for. Names compare as the registry's aliases do,
// without regard to case.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ns {

// The bytes read in the named encoding, as UTF-8; nullopt for a name that
// stands for no known encoding and for bytes that are not valid in it (no
// replacement characters are made up).
std::optional<std::string> decodeText(std::span<const uint8_t> bytes, std::string_view ianaName);

}  // namespace ns
