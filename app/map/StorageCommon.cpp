/*
 * Keeps the parts of the last reverse-geocoded address in the standard user defaults under seven
 * keys, and rebuilds a display text from five of them. save and clear each pass all seven keys in
 * a single setObjects call, so the stored set is replaced as a whole. getString reads the keys
 * back one by one.
 */
#include "app/map/StorageCommon.h"

#include <optional>
#include <utility>
#include <vector>

#include "app/map/AddressLocation.h"
#include "platform/foundation/user_defaults.h"

namespace {

// These are the keys that clear() removes. save() lists the same keys beside their component
// fields, so a key added here must be added there too.
constexpr const char* kKeys[] = {StorageCommon::kProvinceKey,     StorageCommon::kCityKey,
                                 StorageCommon::kCityCodeKey,     StorageCommon::kAdCodeKey,
                                 StorageCommon::kNeighborhoodKey, StorageCommon::kDistrictKey,
                                 StorageCommon::kTownshipKey};

// A missing field becomes nil, which removes its key in the batch write instead of storing an
// empty text.
rt::Id textOrNil(const std::optional<std::string>& value) { return value ? rt::Id(ns::str(*value)) : nullptr; }

std::optional<std::string> stored(const rt::Ref<ns::UserDefaults>& defaults, const char* key) {
  auto text = defaults->stringForKey(key);
  // A nil result from stringForKey reads as nullopt.
  return text ? std::optional<std::string>(text->utf8()) : std::nullopt;
}

}  // namespace

// Each change is one write of the defaults file, so that the stored parts
// always belong to one address.
void StorageCommon::clear() {
  std::vector<std::pair<std::string, rt::Id>> values;
  // Setting nil for every key removes all seven in one write.
  for (const char* key : kKeys) values.emplace_back(key, nullptr);
  ns::UserDefaults::standard()->setObjects(values);
}

void StorageCommon::save(const rt::Ref<kits::AddressComponent>& component) {
  // A nil component returns before any write, so the stored address stays as it was.
  if (!component) return;
  ns::UserDefaults::standard()->setObjects({{kProvinceKey, textOrNil(component->province)},
                                            {kCityKey, textOrNil(component->city)},
                                            {kCityCodeKey, textOrNil(component->citycode)},
                                            {kAdCodeKey, textOrNil(component->adcode)},
                                            {kNeighborhoodKey, textOrNil(component->neighborhood)},
                                            {kDistrictKey, textOrNil(component->district)},
                                            {kTownshipKey, textOrNil(component->township)}});
}

std::string StorageCommon::getString() {
  auto defaults = ns::UserDefaults::standard();
  // City code and ad code are stored but left out of the text. The order of this list sets the
  // order of the joined text.
  return AddressLocation::joined({stored(defaults, kProvinceKey), stored(defaults, kCityKey),
                                  stored(defaults, kDistrictKey), stored(defaults, kTownshipKey),
                                  stored(defaults, kNeighborhoodKey)});
}

RT_DEFINE_CLASS_PLAIN(StorageCommon)
