// The model behind the map address picker: the delegate of the picker's
// map view and of the search clients, turning their reports into one-shot
// closures for four questions: where the user is, what address lies at a
// position (reverse geocode), which places of a city match a keyword, and
// where a city lies (geocode). It also styles the map's pins, circles and
// the user's location, tells the picker when the user starts moving the map
// ("panMap"), and re-geocodes the map's centre after every drag or zoom by
// the user, writing the result into the picker (AddressPicker.h). The
// location module uses it without a map view for one reverse geocode.
//
// One pending closure per kind of question:
//   user location    a request is kept only when none is pending; the next
//                    report with a new fix calls it and clears it (a report
//                    of a heading only leaves it pending)
//   reverse geocode  a request always replaces the pending one; the answer
//                    to that request clears it, calling it only when the
//                    answer has a result
//   keyword search   a request always replaces the pending one, even one
//                    that is not sent (empty keyword or city); the answer to
//                    that request calls and clears it when it has places and
//                    leaves it pending otherwise
//   geocode          a request made while one is pending is dropped (not
//                    sent); the answer to the pending request calls and
//                    clears it when it has geocodes, and leaves it pending
//                    otherwise
// An answer is matched to the request that asked: the answer to a request
// that was replaced is dropped. A closure is cleared before it runs, so one
// that asks the same kind of question again keeps its new closure. Failed
// searches are not handled: their closure stays pending until replaced.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/map/AddressPicker.h"
#include "platform/foundation/value.h"
#include "platform/kits/amap.h"
#include "platform/kits/map_view.h"
#include "platform/runtime/runtime.h"

class AddressLocation final : public rt::Object, public kits::MapViewDelegate, public kits::SearchDelegate {
  RT_CLASS(AddressLocation, rt::Object)
 public:
  using PositionBlock = std::function<void(double latitude, double longitude)>;
  using SearchBlock = std::function<void(const rt::Ref<kits::AddressComponent>& component)>;
  // The array's one element is the list (ns::Array) of places (kits::POI).
  using TipAdrBlock = std::function<void(const rt::Ref<ns::Array>& places)>;
  using GecodeBlock = std::function<void(const rt::Ref<kits::GeocodeSearchResponse>& answer)>;

  static constexpr const char* kAnnotationReuseIdentifier = "zolvanAnnotationIndetifier";
  // Places per page of a keyword search's answer.
  static constexpr int64_t kPlacesPerPage = 10;

  AddressLocation() = default;
  // init: a model with its own search client (amapSearch), whose delegate
  // it is.
  static rt::Ref<AddressLocation> make();

  // The pending closures; empty when none is pending.
  PositionBlock positionBlock;
  SearchBlock searchBlock;
  TipAdrBlock tipAdrBlock;
  GecodeBlock gecodeBlock;
  // The picker this model serves; not owned (the picker owns the model).
  std::weak_ptr<AddressPicker> mapVC;
  // The search client of the drag and zoom re-geocode.
  const rt::Ref<kits::SearchClient>& amapSearch() const { return amapSearch_; }

  // Keeps the closure when none is pending; sends nothing: the answer comes
  // with the map view's next fix (the picker shows the user's location).
  void getCurrentLocationWithMapView(const rt::Ref<kits::MapView>& mapView, PositionBlock block);
  // Replaces the reverse-geocode closure and asks `search` for the address
  // at the position (extended answer off).
  void getSearchObjectWithMapView(const rt::Ref<kits::MapView>& mapView, const rt::Ref<kits::SearchClient>& search,
                                  kits::Coordinate coordinate, SearchBlock block);
  // Replaces the keyword-search closure; asks `search` for the places of the
  // city matching the keyword (extended answer and sub-places on, limited to
  // the city, kPlacesPerPage a page) only when both are not empty.
  void getSearchInfoByTipSearchWithKey(const std::string& key, const rt::Ref<kits::SearchClient>& search,
                                       const std::optional<std::string>& cityName, TipAdrBlock block);
  // When no geocode is pending: keeps the closure and asks `search` where
  // the city lies (address and city both the city's name).
  void getGeocodeSearchDone(const rt::Ref<kits::MapView>& mapView, const rt::Ref<kits::SearchClient>& search,
                            const std::optional<std::string>& cityName, GecodeBlock block);
  // The re-geocode after a drag or zoom: the map's pins and circles go, the
  // picker's centre pin is hidden and a pin image is laid over the map in
  // its place (one more at every drag), and the address at the map's centre
  // is asked through amapSearch; its answer sets the picker's position to
  // the map's centre, its drag flag to 1 and its search field to the
  // township, neighbourhood, street and number.
  void dragZoomDiaplsyAnnomationWithMapView(const rt::Ref<kits::MapView>& mapView);
  // For every user location among the annotations: a look with clear fill
  // and stroke, no image and no line.
  void hiddenLocationMapViewWithArray(const std::vector<rt::Ref<kits::Annotation>>& annotations,
                                      const rt::Ref<kits::MapView>& mapView);

  // ---- the map view's reports
  void mapView_didUpdateUserLocation(const rt::Ref<kits::MapView>& mapView,
                                     const rt::Ref<kits::UserLocation>& userLocation, bool updatingLocation) override;
  void mapView_didAddAnnotationViews(const rt::Ref<kits::MapView>& mapView,
                                     const std::vector<rt::Ref<kits::AnnotationView>>& views) override;
  rt::Ref<kits::OverlayView> mapView_viewForOverlay(const rt::Ref<kits::MapView>& mapView,
                                                    const rt::Ref<kits::Overlay>& overlay) override;
  rt::Ref<kits::AnnotationView> mapView_viewForAnnotation(const rt::Ref<kits::MapView>& mapView,
                                                          const rt::Ref<kits::Annotation>& annotation) override;
  void mapView_mapWillMoveByUser(const rt::Ref<kits::MapView>& mapView, bool wasUserAction) override;
  void mapView_mapDidMoveByUser(const rt::Ref<kits::MapView>& mapView, bool wasUserAction) override;
  void mapView_mapDidZoomByUser(const rt::Ref<kits::MapView>& mapView, bool wasUserAction) override;

  // ---- the search clients' answers
  void onReGeocodeSearchDone(const rt::Ref<kits::ReGeocodeSearchRequest>& request,
                             const rt::Ref<kits::ReGeocodeSearchResponse>& response) override;
  void onGeocodeSearchDone(const rt::Ref<kits::GeocodeSearchRequest>& request,
                           const rt::Ref<kits::GeocodeSearchResponse>& response) override;
  void onPOISearchDone(const rt::Ref<kits::POIKeywordsSearchRequest>& request,
                       const rt::Ref<kits::POISearchResponse>& response) override;

  // The texts joined without separator, a missing one as "".
  static std::string joined(std::initializer_list<std::optional<std::string>> parts);

 private:
  rt::Ref<kits::SearchClient> amapSearch_;
  // The requests whose answers the pending closures wait for.
  rt::Ref<kits::ReGeocodeSearchRequest> pendingReGeocode_;
  rt::Ref<kits::POIKeywordsSearchRequest> pendingKeywords_;
  rt::Ref<kits::GeocodeSearchRequest> pendingGeocode_;
};
