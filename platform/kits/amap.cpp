/*
 * Implements the location client's start/stop state and the hand-off of fixes and failures to its
 * weakly held delegate. It also implements the search client's four delivery paths, the mapping
 * between search kinds and their names, and the reading of the three search answers from JSON
 * dictionaries. One flag, flipped only by start and stop, gates every location delivery;
 * subclasses react through the didStartUpdating/didStopUpdating hooks and call the deliver methods
 * when they have something to report. The JSON helpers answer nullopt, nullptr, (0, 0) or an empty
 * list for a missing or wrongly typed value, so each parser returns a response object even for a
 * null dictionary.
 */
#include "platform/kits/amap.h"

namespace kits {

std::string Location::description() const {
  // Only the coordinate is shown; the horizontal accuracy is left out of the description.
  return "<Location " + ns::shortestDecimal(coordinate_.latitude) + "," + ns::shortestDecimal(coordinate_.longitude) +
         ">";
}

// ---------------------------------------------------------------------------
// Location client

void LocationClient::startUpdatingLocation() {
  if (updating_) return;
  // The flag is set before the hook runs, so a fix the hook delivers at once already passes the
  // updating check in deliverLocation.
  updating_ = true;
  didStartUpdating();
}

void LocationClient::stopUpdatingLocation() {
  if (!updating_) return;
  // The flag is cleared before the hook runs, so any fix or failure the hook triggers is refused.
  updating_ = false;
  didStopUpdating();
}

// Each delivery keeps the client alive while its delegate runs.

bool LocationClient::deliverLocation(const Ref<Location>& location) {
  // The strong reference to itself keeps the client alive if the delegate drops its last reference
  // during the callback; the cast gives the delegate a typed client.
  rt::Ref<LocationClient> keep = rt::cast<LocationClient>(self());
  // Locking the weak pointer once gives a strong reference for the whole call; a delegate already
  // destroyed locks to null and the delivery answers false.
  auto delegate = delegate_.lock();
  if (!updating_ || !delegate || !location) return false;
  delegate->locationClient_didUpdateLocation(keep, location);
  return true;
}

bool LocationClient::deliverFailure(const Ref<ns::Error>& error) {
  rt::Ref<LocationClient> keep = rt::cast<LocationClient>(self());
  auto delegate = delegate_.lock();
  // Unlike deliverLocation, a null error is not refused and reaches the delegate as null.
  if (!updating_ || !delegate) return false;
  delegate->locationClient_didFailWithError(keep, error);
  return true;
}

// ---------------------------------------------------------------------------
// Search

std::string_view searchKindName(SearchKind kind) {
  switch (kind) {
    case SearchKind::ReverseGeocode: return "reverseGeocode";
    case SearchKind::Geocode: return "geocode";
    case SearchKind::Keywords: return "keywords";
  }
  // Reached only for a value outside the three enumerators, such as an integer cast to SearchKind.
  return "";
}

std::optional<SearchKind> searchKindNamed(std::string_view name) {
  // Scanning the kinds through searchKindName keeps the two functions inverse; any other text,
  // including one differing only in case such as "Geocode", gives nullopt.
  for (SearchKind kind : {SearchKind::ReverseGeocode, SearchKind::Geocode, SearchKind::Keywords})
    if (searchKindName(kind) == name) return kind;
  return std::nullopt;
}

namespace {

std::optional<std::string> text(const Ref<ns::Dictionary>& json, std::string_view key) {
  return json ? ns::textOf(json->objectForKey(key)) : std::nullopt;
}

Ref<ns::Dictionary> object(const Ref<ns::Dictionary>& json, std::string_view key) {
  return json ? ns::as<ns::Dictionary>(json->objectForKey(key)) : nullptr;
}

// {"latitude":..,"longitude":..}; (0, 0) for anything else.
Coordinate coordinate(const Ref<ns::Dictionary>& json) {
  Coordinate c;
  auto latitude = json ? ns::as<ns::Number>(json->objectForKey("latitude")) : nullptr;
  auto longitude = json ? ns::as<ns::Number>(json->objectForKey("longitude")) : nullptr;
  // Both values must be numbers that are not booleans; {"latitude":true,"longitude":5} or a lone
  // latitude gives (0, 0), never a half-filled coordinate.
  if (latitude && longitude && !latitude->isBool() && !longitude->isBool())
    c = {latitude->doubleValue(), longitude->doubleValue()};
  return c;
}

// The JSON objects in the array under `key`.
std::vector<Ref<ns::Dictionary>> objects(const Ref<ns::Dictionary>& json, std::string_view key) {
  std::vector<Ref<ns::Dictionary>> out;
  auto array = json ? ns::as<ns::Array>(json->objectForKey(key)) : nullptr;
  if (!array) return out;
  for (const auto& item : *array)
    if (auto o = ns::as<ns::Dictionary>(item)) out.push_back(o);
  return out;
}

}  // namespace

Ref<ReGeocodeSearchResponse> reGeocodeResponseFromJSON(const Ref<ns::Dictionary>& json) {
  auto response = std::make_shared<ReGeocodeSearchResponse>();
  auto regeocode = object(json, "regeocode");
  // The response is never null; without a "regeocode" object its regeocode stays null, meaning no
  // result.
  if (!regeocode) return response;
  response->regeocode = std::make_shared<ReGeocode>();
  response->regeocode->formattedAddress = text(regeocode, "formattedAddress");
  // A missing "addressComponent" leaves the component null, and a missing "streetNumber" inside it
  // likewise leaves streetNumber null.
  if (auto a = object(regeocode, "addressComponent")) {
    auto c = std::make_shared<AddressComponent>();
    c->province = text(a, "province");
    c->city = text(a, "city");
    c->citycode = text(a, "citycode");
    c->adcode = text(a, "adcode");
    c->district = text(a, "district");
    c->township = text(a, "township");
    c->neighborhood = text(a, "neighborhood");
    if (auto n = object(a, "streetNumber")) {
      c->streetNumber = std::make_shared<StreetNumber>();
      c->streetNumber->street = text(n, "street");
      c->streetNumber->number = text(n, "number");
    }
    response->regeocode->addressComponent = c;
  }
  return response;
}

Ref<GeocodeSearchResponse> geocodeResponseFromJSON(const Ref<ns::Dictionary>& json) {
  auto response = std::make_shared<GeocodeSearchResponse>();
  for (const auto& g : objects(json, "geocodes")) {
    auto geocode = std::make_shared<Geocode>();
    geocode->formattedAddress = text(g, "formattedAddress");
    // A missing or malformed location reads as (0, 0), which cannot be told apart from a real
    // position at the origin.
    geocode->location = coordinate(object(g, "location"));
    response->geocodes.push_back(geocode);
  }
  // The count is the number of entries parsed, not a figure from the service; three items of which
  // one is a string give count 2.
  response->count = static_cast<int64_t>(response->geocodes.size());
  return response;
}

Ref<POISearchResponse> poiResponseFromJSON(const Ref<ns::Dictionary>& json) {
  auto response = std::make_shared<POISearchResponse>();
  for (const auto& p : objects(json, "pois")) {
    auto poi = std::make_shared<POI>();
    poi->name = text(p, "name");
    poi->city = text(p, "city");
    poi->district = text(p, "district");
    poi->address = text(p, "address");
    poi->location = coordinate(object(p, "location"));
    response->pois.push_back(poi);
  }
  response->count = static_cast<int64_t>(response->pois.size());
  return response;
}

// Each delivery keeps the client alive while its delegate runs.

bool SearchClient::deliver(const Ref<ReGeocodeSearchRequest>& request, const Ref<ReGeocodeSearchResponse>& response) {
  // Held only to keep the client alive during the callback, so no cast is needed.
  rt::Id keep = self();
  auto delegate = delegate_.lock();
  // Search deliveries have no updating gate: only a missing delegate or a null request is refused,
  // and a null response is passed on.
  if (!delegate || !request) return false;
  delegate->onReGeocodeSearchDone(request, response);
  return true;
}

bool SearchClient::deliver(const Ref<GeocodeSearchRequest>& request, const Ref<GeocodeSearchResponse>& response) {
  rt::Id keep = self();
  auto delegate = delegate_.lock();
  if (!delegate || !request) return false;
  delegate->onGeocodeSearchDone(request, response);
  return true;
}

bool SearchClient::deliver(const Ref<POIKeywordsSearchRequest>& request, const Ref<POISearchResponse>& response) {
  rt::Id keep = self();
  auto delegate = delegate_.lock();
  if (!delegate || !request) return false;
  delegate->onPOISearchDone(request, response);
  return true;
}

bool SearchClient::deliverFailure(const rt::Id& request, const Ref<ns::Error>& error) {
  rt::Id keep = self();
  auto delegate = delegate_.lock();
  // The request is an untyped id, so one failure path serves all three request kinds; a null error
  // is passed through.
  if (!delegate || !request) return false;
  delegate->searchRequest_didFailWithError(request, error);
  return true;
}

}  // namespace kits

RT_DEFINE_CLASS_PLAIN(kits::Location);
RT_DEFINE_CLASS_PLAIN(kits::LocationClient);
RT_DEFINE_CLASS_PLAIN(kits::ReGeocodeSearchRequest);
RT_DEFINE_CLASS_PLAIN(kits::GeocodeSearchRequest);
RT_DEFINE_CLASS_PLAIN(kits::POIKeywordsSearchRequest);
RT_DEFINE_CLASS_PLAIN(kits::StreetNumber);
RT_DEFINE_CLASS_PLAIN(kits::AddressComponent);
RT_DEFINE_CLASS_PLAIN(kits::ReGeocode);
RT_DEFINE_CLASS_PLAIN(kits::ReGeocodeSearchResponse);
RT_DEFINE_CLASS_PLAIN(kits::Geocode);
RT_DEFINE_CLASS_PLAIN(kits::GeocodeSearchResponse);
RT_DEFINE_CLASS_PLAIN(kits::POI);
RT_DEFINE_CLASS_PLAIN(kits::POISearchResponse);
RT_DEFINE_CLASS_PLAIN(kits::SearchClient);
