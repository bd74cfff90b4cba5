// Device facts that answer what a test put in them; install them with
// ns::DeviceFacts::setCurrentForTesting.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/foundation/device.h"

namespace ns {

class FakeDeviceFacts final : public DeviceFacts {
 public:
  std::map<std::string, std::string, std::less<>> texts;
  std::map<std::string, uint64_t, std::less<>> numbers;
  std::optional<FileSystemSpace> space;
  std::map<std::string, LinkAddress> linkAddresses;
  // What an interface missing from linkAddresses answers.
  LinkAddressError missingInterface = LinkAddressError::NoInterface;

  std::optional<std::string> text(std::string_view name) const override;
  std::optional<uint64_t> number(std::string_view name) const override;
  std::optional<FileSystemSpace> fileSystemSpace(const std::string&) const override { return space; }
  std::variant<LinkAddress, LinkAddressError> linkAddress(const std::string& interface) const override;
};

}  // namespace ns
