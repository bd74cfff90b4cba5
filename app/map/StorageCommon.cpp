#include "app/map/StorageCommon.h"

#include <optional>
#include <utility>

#include "app/map/AddressLocation.h"
#include "platform/foundation/user_defaults.h"

namespace {

void store(const rt::Ref<ns::UserDefaults>& defaults, const char* key, const std::optional<std::string>& value) {
  if (value)
    defaults->setObject(ns::str(*value), key);
  else
    defaults->removeObjectForKey(key);
}

std::optional<std::string> stored(const rt::Ref<ns::UserDefaults>& defaults, const char* key) {
  auto text = defaults->stringForKey(key);
  return text ? std::optional<std::string>(text->utf8()) : std::nullopt;
}

}  // namespace

void StorageCommon::clear() {
  auto defaults = ns::UserDefaults::standard();
  for (const char* key :
       {kProvinceKey, kCityKey, kCityCodeKey, kAdCodeKey, kNeighborhoodKey, kDistrictKey, kTownshipKey})
    defaults->removeObjectForKey(key);
}

void StorageCommon::save(const rt::Ref<kits::AddressComponent>& component) {
  if (!component) return;
  auto defaults = ns::UserDefaults::standard();
  store(defaults, kProvinceKey, component->province);
  store(defaults, kCityKey, component->city);
  store(defaults, kCityCodeKey, component->citycode);
  store(defaults, kAdCodeKey, component->adcode);
  store(defaults, kNeighborhoodKey, component->neighborhood);
  store(defaults, kDistrictKey, component->district);
  store(defaults, kTownshipKey, component->township);
}

std::string StorageCommon::getString() {
  auto defaults = ns::UserDefaults::standard();
  return AddressLocation::joined({stored(defaults, kProvinceKey), stored(defaults, kCityKey),
                                  stored(defaults, kDistrictKey), stored(defaults, kTownshipKey),
                                  stored(defaults, kNeighborhoodKey)});
}

RT_DEFINE_CLASS_PLAIN(StorageCommon)
