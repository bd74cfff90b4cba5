// Base64 on byte buffers: the category of the platform's data type and the two
// plain functions that do its work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"

namespace Base64 {

// The text's characters as ASCII bytes, decoded with base64Decode. A text
// holding any non-ASCII character gives empty bytes.
rt::Ref<ns::Data> dataFromBase64String(std::string_view text);
// base64Encode with line breaks.
std::string base64EncodedString(const ns::Data& data);
std::string base64EncodedString(std::span<const uint8_t> bytes);

// Decodes `count` characters, or with -1 the characters up to the first zero
// byte. Characters outside the alphabet ("=" included) are skipped; a final
// group of two or three values gives one or two bytes, a single value none.
std::vector<uint8_t> base64Decode(const char* chars, ptrdiff_t count);
// Standard alphabet with "=" padding. With `lineBreaks`, "\r\n" follows
// every 64 characters when more input follows.
std::string base64Encode(const uint8_t* bytes, size_t count, bool lineBreaks);

}  // namespace Base64
