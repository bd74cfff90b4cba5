/*
 * Turns map-view reports and search-client answers into one-shot closures. Each ask method stores
 * its closure, and for searches also the request object, in a pending slot. The matching report or
 * on...Done answer checks the request by pointer identity, moves the closure out, clears the slot
 * and then calls it. The same object styles pins, circles and the user's location dot. After a
 * user drag or zoom it clears the map, lays a pin image over the centre and reverse-geocodes the
 * centre into the picker it reaches through mapVC.
 */
#include "app/map/AddressLocation.h"

#include "platform/foundation/notification_center.h"
#include "platform/kits/kits.h"

namespace {

// Both tints are at 10% opacity. Cyan fills and blue strokes the user-location halo and the circle
// overlays.
constexpr ui::Color kCyanTint{0, 1, 1, 0.1};
constexpr ui::Color kBlueTint{0, 0, 1, 0.1};
constexpr const char* kLocationImage = "location";
constexpr const char* kDraggedPinImage = "location2";

}  // namespace

rt::Ref<AddressLocation> AddressLocation::make() {
  auto model = std::make_shared<AddressLocation>();
  // A model built without make has no search client, so its drag re-geocode stores the closure but
  // sends nothing.
  model->amapSearch_ = kits::Kits::shared().map()->makeSearchClient();
  if (model->amapSearch_) model->amapSearch_->setDelegate(model);
  return model;
}

std::string AddressLocation::joined(std::initializer_list<std::optional<std::string>> parts) {
  std::string out;
  // Example: {"North", nullopt, "12"} gives "North12".
  for (const auto& part : parts) out += part.value_or("");
  return out;
}

// ---------------------------------------------------------------------------
// The four questions

void AddressLocation::getCurrentLocationWithMapView(const rt::Ref<kits::MapView>&, PositionBlock block) {
  // A later call while one is pending is dropped with its closure. The map view argument is not
  // used.
  if (!positionBlock) positionBlock = std::move(block);
}

void AddressLocation::getSearchObjectWithMapView(const rt::Ref<kits::MapView>&,
                                                 const rt::Ref<kits::SearchClient>& search, kits::Coordinate coordinate,
                                                 SearchBlock block) {
  searchBlock = std::move(block);
  auto request = std::make_shared<kits::ReGeocodeSearchRequest>();
  request->location = coordinate;
  request->requireExtension = false;
  // Kept so onReGeocodeSearchDone can tell this request's answer from the answer to a request that
  // was replaced.
  pendingReGeocode_ = request;
  if (search) search->reGeocodeSearch(request);
}

void AddressLocation::getSearchInfoByTipSearchWithKey(const std::string& key, const rt::Ref<kits::SearchClient>& search,
                                                      const std::optional<std::string>& cityName, TipAdrBlock block) {
  tipAdrBlock = std::move(block);
  // Cleared before the early return, so an answer to an older search no longer matches even when
  // no new search goes out.
  pendingKeywords_ = nullptr;
  if (!cityName || cityName->empty() || key.empty()) return;
  auto request = std::make_shared<kits::POIKeywordsSearchRequest>();
  request->keywords = key;
  request->city = *cityName;
  request->requireExtension = true;
  request->cityLimit = true;
  request->requireSubPOIs = true;
  request->offset = kPlacesPerPage;
  pendingKeywords_ = request;
  if (search) search->poiKeywordsSearch(request);
}

void AddressLocation::getGeocodeSearchDone(const rt::Ref<kits::MapView>&, const rt::Ref<kits::SearchClient>& search,
                                           const std::optional<std::string>& cityName, GecodeBlock block) {
  // The new closure is discarded uncalled while an earlier geocode waits.
  if (gecodeBlock) return;
  gecodeBlock = std::move(block);
  auto request = std::make_shared<kits::GeocodeSearchRequest>();
  // The city name serves as both address and city. A missing name sends empty strings for both.
  request->address = cityName.value_or("");
  request->city = cityName.value_or("");
  pendingGeocode_ = request;
  if (search) search->geocodeSearch(request);
}

// ---------------------------------------------------------------------------
// Answers

void AddressLocation::mapView_didUpdateUserLocation(const rt::Ref<kits::MapView>&,
                                                    const rt::Ref<kits::UserLocation>& userLocation,
                                                    bool updatingLocation) {
  // A report without a new fix (a heading) keeps the closure for the fix.
  if (!positionBlock || !updatingLocation || !userLocation || !userLocation->location()) return;
  // Holds this model while the closure runs, since the closure may release the model's owner.
  rt::Id keep = self();
  PositionBlock block = std::move(positionBlock);
  // The explicit reset is needed because a moved-from std::function is left valid but in an
  // unspecified state. The same pattern recurs in each answer below.
  positionBlock = nullptr;
  kits::Coordinate c = userLocation->coordinate();
  block(c.latitude, c.longitude);
}

void AddressLocation::onReGeocodeSearchDone(const rt::Ref<kits::ReGeocodeSearchRequest>& request,
                                            const rt::Ref<kits::ReGeocodeSearchResponse>& response) {
  // Pointer identity: the answer to a request that a later call replaced fails this test and is
  // ignored.
  if (!searchBlock || !request || request != pendingReGeocode_) return;
  rt::Id keep = self();
  SearchBlock block = std::move(searchBlock);
  searchBlock = nullptr;
  pendingReGeocode_ = nullptr;
  if (response && response->regeocode) block(response->regeocode->addressComponent);
}

void AddressLocation::onPOISearchDone(const rt::Ref<kits::POIKeywordsSearchRequest>& request,
                                      const rt::Ref<kits::POISearchResponse>& response) {
  if (!tipAdrBlock || !request || request != pendingKeywords_) return;
  if (!response || response->pois.empty()) return;
  rt::Id keep = self();
  TipAdrBlock block = std::move(tipAdrBlock);
  tipAdrBlock = nullptr;
  pendingKeywords_ = nullptr;
  auto places = ns::Array::make();
  // The places are copied into a fresh array and then wrapped once more. The closure receives an
  // array whose first element is this list.
  for (const auto& poi : response->pois) places->addObject(poi);
  block(ns::array({places}));
}

void AddressLocation::onGeocodeSearchDone(const rt::Ref<kits::GeocodeSearchRequest>& request,
                                          const rt::Ref<kits::GeocodeSearchResponse>& response) {
  if (!gecodeBlock || !request || request != pendingGeocode_) return;
  if (!response || response->geocodes.empty()) return;
  rt::Id keep = self();
  GecodeBlock block = std::move(gecodeBlock);
  gecodeBlock = nullptr;
  pendingGeocode_ = nullptr;
  block(response);
}

// ---------------------------------------------------------------------------
// How the map draws

void AddressLocation::mapView_didAddAnnotationViews(const rt::Ref<kits::MapView>& mapView,
                                                    const std::vector<rt::Ref<kits::AnnotationView>>& views) {
  // Only the first view of each batch is looked at.
  if (views.empty() || !views.front()) return;
  const rt::Ref<kits::AnnotationView>& view = views.front();
  // When that first view belongs to the user's location, the map's user-location look becomes the
  // "location" image with a cyan fill, a blue stroke and a 2-point line.
  if (rt::cast<kits::UserLocation>(view->annotation()) && mapView) {
    auto representation = std::make_shared<kits::UserLocationRepresentation>();
    representation->fillColor = kCyanTint;
    representation->strokeColor = kBlueTint;
    representation->image = ui::Image::imageNamed(kLocationImage);
    representation->lineWidth = 2;
    mapView->updateUserLocationRepresentation(representation);
  }
  // Callouts are turned off for whichever view came first, a pin or the user's location.
  view->setCalloutOffset({0, 0});
  view->setCanShowCallout(false);
}

rt::Ref<kits::OverlayView> AddressLocation::mapView_viewForOverlay(const rt::Ref<kits::MapView>&,
                                                                   const rt::Ref<kits::Overlay>& overlay) {
  auto circle = rt::cast<kits::Circle>(overlay);
  // Overlays other than circles get no view from this delegate.
  if (!circle) return nullptr;
  auto view = kits::CircleView::make(circle);
  // A 5-point blue outline around a cyan fill. The picker adds such a circle around a chosen
  // suggestion.
  view->setLineWidth(5);
  view->setStrokeColor(kBlueTint);
  view->setFillColor(kCyanTint);
  return view;
}

rt::Ref<kits::AnnotationView> AddressLocation::mapView_viewForAnnotation(const rt::Ref<kits::MapView>& mapView,
                                                                         const rt::Ref<kits::Annotation>& annotation) {
  if (!rt::cast<kits::PointAnnotation>(annotation)) return nullptr;
  rt::Ref<kits::AnnotationView> view =
      mapView ? mapView->dequeueReusableAnnotationViewWithIdentifier(kAnnotationReuseIdentifier) : nullptr;
  if (!view) view = kits::AnnotationView::make(annotation, kAnnotationReuseIdentifier);
  view->setAnnotation(annotation);
  view->setCanShowCallout(false);
  view->setImage(ui::Image::imageNamed(kLocationImage));
  view->setCenterOffset({0, -18});
  return view;
}

void AddressLocation::hiddenLocationMapViewWithArray(const std::vector<rt::Ref<kits::Annotation>>& annotations,
                                                     const rt::Ref<kits::MapView>& mapView) {
  if (!mapView) return;
  for (const auto& annotation : annotations) {
    // Annotations other than user locations are left alone. Each user location found sets the same
    // cleared look again.
    if (!rt::cast<kits::UserLocation>(annotation)) continue;
    auto representation = std::make_shared<kits::UserLocationRepresentation>();
    representation->fillColor = ui::Color::clear();
    representation->strokeColor = ui::Color::clear();
    representation->image = nullptr;
    representation->lineWidth = 0;
    mapView->updateUserLocationRepresentation(representation);
  }
}

// ---------------------------------------------------------------------------
// The user's moves

void AddressLocation::mapView_mapWillMoveByUser(const rt::Ref<kits::MapView>& mapView, bool wasUserAction) {
  // Moves that the map makes itself, such as tracking or a set centre, neither enable zoom nor
  // post the notification.
  if (!wasUserAction) return;
  if (mapView) mapView->setZoomEnabled(true);
  // Posted with no object; the picker closes its contact panel on it.
  ns::NotificationCenter::defaultCenter()->postNotificationName(kPanMapNotification);
}

void AddressLocation::mapView_mapDidMoveByUser(const rt::Ref<kits::MapView>& mapView, bool wasUserAction) {
  // Only user moves while zoom is enabled are re-geocoded. A user move turns zoom on first, in
  // mapView_mapWillMoveByUser.
  if (wasUserAction && mapView && mapView->isZoomEnabled()) dragZoomDiaplsyAnnomationWithMapView(mapView);
}

void AddressLocation::mapView_mapDidZoomByUser(const rt::Ref<kits::MapView>& mapView, bool wasUserAction) {
  if (wasUserAction && mapView && mapView->isZoomEnabled()) dragZoomDiaplsyAnnomationWithMapView(mapView);
}

void AddressLocation::dragZoomDiaplsyAnnomationWithMapView(const rt::Ref<kits::MapView>& mapView) {
  if (!mapView) return;
  rt::Id keep = self();
  // Every pin and circle goes, including the pin the picker placed for a stored address and a
  // chosen suggestion's circle.
  if (!mapView->annotations().empty()) mapView->removeAnnotations(mapView->annotations());
  if (!mapView->overlays().empty()) mapView->removeOverlays(mapView->overlays());

  std::shared_ptr<AddressPicker> picker = mapVC.lock();
  rt::Ref<ui::ImageView> centrePin = picker ? picker->imageView() : nullptr;
  // The picker's fixed centre pin is hidden, and an image view with its frame is added to the map
  // instead. Without a picker the new pin has an empty frame.
  if (centrePin) centrePin->setHidden(true);
  auto pin = std::make_shared<ui::ImageView>(centrePin ? centrePin->frame() : rt::Rect{});
  pin->setImage(ui::Image::imageNamed(kDraggedPinImage));
  mapView->addSubview(pin);

  // Weak captures: the closure is kept by this model, which the picker owns, so strong captures
  // would keep the picker and the map alive through the pending closure.
  std::weak_ptr<kits::MapView> weakMap = mapView;
  std::weak_ptr<AddressPicker> weakPicker = mapVC;
  getSearchObjectWithMapView(mapView, amapSearch_, mapView->centerCoordinate(),
                             [weakMap, weakPicker](const rt::Ref<kits::AddressComponent>& component) {
                               auto picker = weakPicker.lock();
                               if (!picker) return;
                               // The position is the map's centre when the answer arrives, which
                               // may differ from the coordinate asked if the map has moved since.
                               if (auto map = weakMap.lock()) picker->setCoordinatess(map->centerCoordinate());
                               picker->setDragFlag(1);
                               auto street = component ? component->streetNumber : nullptr;
                               // Example: township "X", neighbourhood "Y", street "Z" and number
                               // "5" give "XYZ5". Without a street-number object both street and
                               // number are left out.
                               std::string text = component ? joined({component->township, component->neighborhood,
                                                                      street ? street->street : std::nullopt,
                                                                      street ? street->number : std::nullopt})
                                                            : "";
                               if (auto field = picker->inputTestField()) field->setText(text);
                             });
}

RT_DEFINE_CLASS_PLAIN(AddressLocation)
