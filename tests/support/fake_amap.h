// Test fakes of the map service: FakeMapServices records the API key and
// every client it makes; the clients record what they are asked and answer
// when the test says, inside that call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/kits/amap.h"
#include "platform/kits/kits.h"

namespace kits {

class FakeLocationClient final : public LocationClient {
  RT_CLASS(FakeLocationClient, LocationClient)
 public:
  int starts = 0;
  int stops = 0;
  // A fix or a failure for the delegate, when updates run; answers whether
  // the delegate heard it.
  bool deliver(Coordinate coordinate) { return deliverLocation(Location::make(coordinate)); }
  bool fail(const std::string& reason = "no fix");

 protected:
  void didStartUpdating() override { ++starts; }
  void didStopUpdating() override { ++stops; }
};

class FakeSearchClient final : public SearchClient {
  RT_CLASS(FakeSearchClient, SearchClient)
 public:
  struct Request {
    SearchKind kind;
    rt::Id request;
  };
  // Every request, in the order sent.
  std::vector<Request> requests;

  void reGeocodeSearch(const Ref<ReGeocodeSearchRequest>& r) override { record(SearchKind::ReverseGeocode, r); }
  void geocodeSearch(const Ref<GeocodeSearchRequest>& r) override { record(SearchKind::Geocode, r); }
  void poiKeywordsSearch(const Ref<POIKeywordsSearchRequest>& r) override { record(SearchKind::Keywords, r); }

  // Request i as its type; nil when it is of another kind or out of range.
  template <class T>
  Ref<T> request(size_t i) const {
    return i < requests.size() ? rt::cast<T>(requests[i].request) : nullptr;
  }
  // Answer or fail request i (of the matching kind); false when there is no
  // such request or no delegate heard it.
  bool answer(size_t i, const Ref<ReGeocodeSearchResponse>& response) {
    return deliver(request<ReGeocodeSearchRequest>(i), response);
  }
  bool answer(size_t i, const Ref<GeocodeSearchResponse>& response) {
    return deliver(request<GeocodeSearchRequest>(i), response);
  }
  bool answer(size_t i, const Ref<POISearchResponse>& response) {
    return deliver(request<POIKeywordsSearchRequest>(i), response);
  }
  bool fail(size_t i, const std::string& reason = "search failed");

 private:
  void record(SearchKind kind, const rt::Id& request) {
    if (request) requests.push_back({kind, request});
  }
};

class FakeMapServices final : public MapServices {
 public:
  std::vector<std::string> keysSet;
  std::vector<Ref<FakeLocationClient>> locationClients;
  std::vector<Ref<FakeSearchClient>> searchClients;

  void setApiKey(std::string key) override { keysSet.push_back(std::move(key)); }
  std::string apiKey() const override { return keysSet.empty() ? "" : keysSet.back(); }
  Ref<LocationClient> makeLocationClient() override {
    locationClients.push_back(std::make_shared<FakeLocationClient>());
    return locationClients.back();
  }
  Ref<SearchClient> makeSearchClient() override {
    searchClients.push_back(std::make_shared<FakeSearchClient>());
    return searchClients.back();
  }
};

}  // namespace kits
