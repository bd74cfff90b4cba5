/*
 * Wraps sixteen random bytes from libuuid as a runtime object. The constructor fills the bytes,
 * UUIDString formats them as upper-case text, and equality and hashing both read the same stored
 * bytes.
 */
#include "platform/foundation/uuid.h"

#include <uuid/uuid.h>

#include <cstring>

namespace ns {

UUID::UUID() { uuid_generate_random(bytes_.data()); }

std::string UUID::newUUIDString() { return UUID().UUIDString(); }

std::string UUID::UUIDString() const {
  char text[37];
  uuid_unparse_upper(bytes_.data(), text);
  return std::string(text, 36);
}

std::string UUID::description() const { return "<__NSConcreteUUID " + UUIDString() + ">"; }

bool UUID::isEqual(const Object* other) const {
  auto* u = dynamic_cast<const UUID*>(other);
  return u && u->bytes_ == bytes_;
}

size_t UUID::hash() const {
  size_t h;
  std::memcpy(&h, bytes_.data(), sizeof h);
  return h;
}

}  // namespace ns

RT_DEFINE_CLASS_PLAIN(ns::UUID)
