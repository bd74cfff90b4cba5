// Random (version 4) UUIDs from libuuid, written in the platform's canonical
// form: 36 characters, upper-case hexadecimal digits in groups of 8, 4, 4, 4
// and 12 joined by hyphens.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/foundation/value.h"

namespace ns {

class UUID final : public rt::Object {
  RT_CLASS_NAMED(UUID, "NSUUID", rt::Object)
 public:
  // A new random UUID.
  UUID();
  static Ref<UUID> make() { return std::make_shared<UUID>(); }
  // The text of a new random UUID.
  static std::string newUUIDString();

  std::string UUIDString() const;
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }

  std::string description() const override;
  bool isEqual(const Object* other) const override;
  size_t hash() const override;

 private:
  std::array<uint8_t, 16> bytes_{};
};

}  // namespace ns
