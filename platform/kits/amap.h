// The map service's location and search clients and the values they carry.
// The service itself lives outside the program: MapServices (kits.h) makes
// the clients, a simulated one answering from the app's event channel
// (simulated_amap.h), or a test's fake.
//
// Main thread only: requests are made there, and every fix, answer and
// failure reaches the delegate there, never inside the call that asked.
// Delegates are not owned; one that has gone away is not called. A client
// keeps itself alive while it calls its delegate.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/runtime/runtime.h"

namespace kits {

using rt::Ref;

// A position in the map service's coordinate system, in degrees.
struct Coordinate {
  double latitude = 0;
  double longitude = 0;
  bool operator==(const Coordinate&) const = default;
};

// One location fix.
class Location final : public rt::Object {
  RT_CLASS(Location, rt::Object)
 public:
  Location() = default;
  explicit Location(Coordinate coordinate, double horizontalAccuracy = 0)
      : coordinate_(coordinate), horizontalAccuracy_(horizontalAccuracy) {}
  static Ref<Location> make(Coordinate coordinate, double horizontalAccuracy = 0) {
    return std::make_shared<Location>(coordinate, horizontalAccuracy);
  }
  Coordinate coordinate() const { return coordinate_; }
  // Metres; 0 when unknown.
  double horizontalAccuracy() const { return horizontalAccuracy_; }
  std::string description() const override;

 private:
  Coordinate coordinate_;
  double horizontalAccuracy_ = 0;
};

// ---------------------------------------------------------------------------
// Location client

class LocationClient;

class LocationClientDelegate {
 public:
  virtual ~LocationClientDelegate() = default;
  virtual void locationClient_didUpdateLocation(const Ref<LocationClient>& client, const Ref<Location>& location) = 0;
  virtual void locationClient_didFailWithError(const Ref<LocationClient>& client, const Ref<ns::Error>& error) = 0;
};

// Fixes and failures reach the delegate only while updates run.
class LocationClient : public rt::Object {
  RT_CLASS(LocationClient, rt::Object)
 public:
  static constexpr const char* kErrorDomain = "MapLocationErrorDomain";
  static constexpr int64_t kErrorLocateFailed = 2;

  void setDelegate(std::weak_ptr<LocationClientDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<LocationClientDelegate> delegate() const { return delegate_.lock(); }

  // Starting twice, or stopping what does not run, does nothing.
  void startUpdatingLocation();
  void stopUpdatingLocation();
  bool isUpdating() const { return updating_; }

 protected:
  virtual void didStartUpdating() {}
  virtual void didStopUpdating() {}
  // Hand a fix or a failure to the delegate when updates run; answer whether
  // a delegate heard it.
  bool deliverLocation(const Ref<Location>& location);
  bool deliverFailure(const Ref<ns::Error>& error);

 private:
  std::weak_ptr<LocationClientDelegate> delegate_;
  bool updating_ = false;
};

// ---------------------------------------------------------------------------
// Search requests

// The address at a position.
class ReGeocodeSearchRequest final : public rt::Object {
  RT_CLASS(ReGeocodeSearchRequest, rt::Object)
 public:
  Coordinate location;
  // The extended answer (nearby places, roads, areas of interest).
  bool requireExtension = false;
};

// Where an address lies.
class GeocodeSearchRequest final : public rt::Object {
  RT_CLASS(GeocodeSearchRequest, rt::Object)
 public:
  std::string address;
  std::string city;
};

// Places matching keywords.
class POIKeywordsSearchRequest final : public rt::Object {
  RT_CLASS(POIKeywordsSearchRequest, rt::Object)
 public:
  std::string keywords;
  std::string city;
  bool requireExtension = false;
  // Only places inside `city`.
  bool cityLimit = false;
  // Places inside the places found (gates of a park, say).
  bool requireSubPOIs = false;
  // Places per page of the answer, and the page.
  int64_t offset = 20;
  int64_t page = 1;
};

// The kinds of search, with their names in the trace and the event channel.
enum class SearchKind { ReverseGeocode, Geocode, Keywords };
std::string_view searchKindName(SearchKind kind);
std::optional<SearchKind> searchKindNamed(std::string_view name);

// ---------------------------------------------------------------------------
// Search answers. Texts the service leaves out are nullopt.

class StreetNumber final : public rt::Object {
  RT_CLASS(StreetNumber, rt::Object)
 public:
  std::optional<std::string> street;
  std::optional<std::string> number;
};

class AddressComponent final : public rt::Object {
  RT_CLASS(AddressComponent, rt::Object)
 public:
  std::optional<std::string> province;
  std::optional<std::string> city;
  std::optional<std::string> citycode;
  std::optional<std::string> adcode;
  std::optional<std::string> district;
  std::optional<std::string> township;
  std::optional<std::string> neighborhood;
  Ref<StreetNumber> streetNumber;  // nil when the answer has none
};

class ReGeocode final : public rt::Object {
  RT_CLASS(ReGeocode, rt::Object)
 public:
  std::optional<std::string> formattedAddress;
  Ref<AddressComponent> addressComponent;
};

class ReGeocodeSearchResponse final : public rt::Object {
  RT_CLASS(ReGeocodeSearchResponse, rt::Object)
 public:
  Ref<ReGeocode> regeocode;  // nil: no result
};

class Geocode final : public rt::Object {
  RT_CLASS(Geocode, rt::Object)
 public:
  std::optional<std::string> formattedAddress;
  Coordinate location;
};

class GeocodeSearchResponse final : public rt::Object {
  RT_CLASS(GeocodeSearchResponse, rt::Object)
 public:
  int64_t count = 0;
  std::vector<Ref<Geocode>> geocodes;
};

class POI final : public rt::Object {
  RT_CLASS(POI, rt::Object)
 public:
  std::optional<std::string> name;
  std::optional<std::string> city;
  std::optional<std::string> district;
  std::optional<std::string> address;
  Coordinate location;
};

class POISearchResponse final : public rt::Object {
  RT_CLASS(POISearchResponse, rt::Object)
 public:
  int64_t count = 0;
  std::vector<Ref<POI>> pois;
};

// Answers read from JSON objects, the form the event channel gives them in
// (a value of the wrong type counts as missing):
//   reverse geocode  {"regeocode":{"formattedAddress":"...","addressComponent":{"province":"...",
//                     "city":"...","citycode":"...","adcode":"...","district":"...","township":"...",
//                     "neighborhood":"...","streetNumber":{"street":"...","number":"..."}}}}
//                    (no "regeocode": no result)
//   geocode          {"geocodes":[{"formattedAddress":"...","location":{"latitude":0,"longitude":0}}]}
//   keywords         {"pois":[{"name":"...","city":"...","district":"...","address":"...",
//                     "location":{"latitude":0,"longitude":0}}]}
Ref<ReGeocodeSearchResponse> reGeocodeResponseFromJSON(const Ref<ns::Dictionary>& json);
Ref<GeocodeSearchResponse> geocodeResponseFromJSON(const Ref<ns::Dictionary>& json);
Ref<POISearchResponse> poiResponseFromJSON(const Ref<ns::Dictionary>& json);

// ---------------------------------------------------------------------------
// Search client

class SearchDelegate {
 public:
  virtual ~SearchDelegate() = default;
  virtual void onReGeocodeSearchDone(const Ref<ReGeocodeSearchRequest>& request,
                                     const Ref<ReGeocodeSearchResponse>& response) {
    (void)request;
    (void)response;
  }
  virtual void onGeocodeSearchDone(const Ref<GeocodeSearchRequest>& request,
                                   const Ref<GeocodeSearchResponse>& response) {
    (void)request;
    (void)response;
  }
  virtual void onPOISearchDone(const Ref<POIKeywordsSearchRequest>& request, const Ref<POISearchResponse>& response) {
    (void)request;
    (void)response;
  }
  virtual void searchRequest_didFailWithError(const rt::Id& request, const Ref<ns::Error>& error) {
    (void)request;
    (void)error;
  }
};

// Each request is answered once, later: its answer or a failure goes to the
// delegate of the moment, with the request object that was sent. A nil
// request is ignored.
class SearchClient : public rt::Object {
  RT_CLASS(SearchClient, rt::Object)
 public:
  static constexpr const char* kErrorDomain = "MapSearchErrorDomain";
  static constexpr int64_t kErrorFailed = 1;

  void setDelegate(std::weak_ptr<SearchDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<SearchDelegate> delegate() const { return delegate_.lock(); }

  virtual void reGeocodeSearch(const Ref<ReGeocodeSearchRequest>& request) = 0;
  virtual void geocodeSearch(const Ref<GeocodeSearchRequest>& request) = 0;
  virtual void poiKeywordsSearch(const Ref<POIKeywordsSearchRequest>& request) = 0;

 protected:
  // Hand an answer or a failure to the delegate; answer whether one heard it.
  bool deliver(const Ref<ReGeocodeSearchRequest>& request, const Ref<ReGeocodeSearchResponse>& response);
  bool deliver(const Ref<GeocodeSearchRequest>& request, const Ref<GeocodeSearchResponse>& response);
  bool deliver(const Ref<POIKeywordsSearchRequest>& request, const Ref<POISearchResponse>& response);
  bool deliverFailure(const rt::Id& request, const Ref<ns::Error>& error);

 private:
  std::weak_ptr<SearchDelegate> delegate_;
};

}  // namespace kits
