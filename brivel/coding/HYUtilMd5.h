// MD5 digests of files and bytes. Class operations only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

class HYUtilMd5 final : public rt::Object {
  RT_CLASS(HYUtilMd5, rt::Object)
 public:
  using Bytes = std::span<const uint8_t>;

  // MD5 of the file's content as 32 lower-case hexadecimal digits, read in
  // pieces of 256 bytes; nullopt when the file cannot be opened or read.
  static std::optional<std::string> fileMD5(const std::string& path);
  // The 16 digest bytes (nil counts as empty).
  static rt::Ref<ns::Data> MD5(Bytes bytes);
  static rt::Ref<ns::Data> MD5(const rt::Ref<ns::Data>& data);
  // The digest as 32 upper-case hexadecimal digits.
  static std::string MD5String(Bytes bytes);
  static std::string MD5String(const rt::Ref<ns::Data>& data);
};
