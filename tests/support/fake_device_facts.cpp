/*
 * Answers DeviceFacts queries from the maps a test fills. text falls back to a number's decimal
 * form, number reads only the numbers map, and an interface with no entry answers
 * missingInterface.
 */
#include "tests/support/fake_device_facts.h"

namespace ns {

// texts wins over numbers. With only numbers["x"] = 42 set, text("x") gives "42".
std::optional<std::string> FakeDeviceFacts::text(std::string_view name) const {
  if (auto it = texts.find(name); it != texts.end()) return it->second;
  if (auto it = numbers.find(name); it != numbers.end()) return std::to_string(it->second);
  return std::nullopt;
}

std::optional<uint64_t> FakeDeviceFacts::number(std::string_view name) const {
  if (auto it = numbers.find(name); it != numbers.end()) return it->second;
  return std::nullopt;
}

std::variant<LinkAddress, LinkAddressError> FakeDeviceFacts::linkAddress(const std::string& interface) const {
  if (auto it = linkAddresses.find(interface); it != linkAddresses.end()) return it->second;
  return missingInterface;
}

}  // namespace ns
