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

// How a decoding reads "=" and a final group of values.
enum class Padding {
  // "=" is skipped like every other character outside the alphabet and the
  // reading goes on to the end; a final group of two or three values gives
  // one or two bytes (dataFromBase64String).
  Skipped,
  // The first "=" ends the input, the group before it giving its one or two
  // bytes; a final group that no "=" ends is dropped (the lenient decoder,
  // HYUtilCoding::decodeUseBase64).
  Ends,
};

// Decodes `count` characters, or with -1 the characters up to the first zero
// byte. Characters outside the alphabet are skipped; `padding` says what "="
// and a final group give. A single value left over gives nothing.
std::vector<uint8_t> base64Decode(const char* chars, ptrdiff_t count, Padding padding = Padding::Skipped);
// Standard alphabet with "=" padding. With `lineBreaks`, "\r\n" follows
// every 64 characters when more input follows.
std::string base64Encode(const uint8_t* bytes, size_t count, bool lineBreaks);

}  // namespace Base64
