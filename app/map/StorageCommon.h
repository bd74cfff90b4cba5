// The parts of the last address that the map address picker reverse
// geocoded, kept in the user defaults across restarts and given back as one
// text.
#pragma once

#include <string>

#include "platform/kits/amap.h"
#include "platform/runtime/runtime.h"

class StorageCommon final : public rt::Object {
  RT_CLASS(StorageCommon, rt::Object)
 public:
  // The user-defaults keys, each holding the address component's field of
  // the same meaning.
  static constexpr const char* kProvinceKey = "province";
  static constexpr const char* kCityKey = "city";
  static constexpr const char* kCityCodeKey = "citycode";
  static constexpr const char* kAdCodeKey = "adcode";
  static constexpr const char* kNeighborhoodKey = "neighborhood";
  static constexpr const char* kDistrictKey = "district";
  static constexpr const char* kTownshipKey = "township";

  // Removes the seven keys, with one write of the defaults file.
  static void clear();
  // Stores the component's seven fields under their keys, with one write of
  // the defaults file; a missing field removes its key. A nil component
  // changes nothing.
  static void save(const rt::Ref<kits::AddressComponent>& component);
  // Province, city, district, township and neighbourhood, in this order,
  // joined without separator; a missing one is "".
  static std::string getString();
};
