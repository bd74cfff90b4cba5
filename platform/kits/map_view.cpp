/*
 * Keeps the state of a headless map and reports its changes to a delegate held by weak pointer.
 * The centre and zoom setters and the gesture calls update fields and then notify the delegate,
 * and only the gesture calls report the change as a person's. Turning on the user's location
 * creates a location client whose delegate is a LocationListener. Its fixes and failures come back
 * through reportUserLocation and reportLocationFailure, which add the location's view once a fix
 * is held. Annotations and overlays are kept in vectors in the order added, with their views in
 * maps keyed by raw pointer.
 */
#include "platform/kits/map_view.h"

#include <algorithm>

#include "platform/kits/kits.h"

namespace kits {

// Hears the map's location client for the map, without keeping it alive.
class MapView::LocationListener final : public LocationClientDelegate {
 public:
  explicit LocationListener(std::weak_ptr<MapView> map) : map_(std::move(map)) {}
  void locationClient_didUpdateLocation(const Ref<LocationClient>&, const Ref<Location>& location) override {
    // Every fix from the client counts as a new location (updatingLocation true); once the map is
    // gone the lock fails and the fix is dropped.
    if (auto map = map_.lock()) map->reportUserLocation(location, true);
  }
  void locationClient_didFailWithError(const Ref<LocationClient>&, const Ref<ns::Error>& error) override {
    if (auto map = map_.lock()) map->reportLocationFailure(error);
  }

 private:
  std::weak_ptr<MapView> map_;
};

MapView::~MapView() {
  // Clearing the client's delegate stops it calling the listener that this map owns and is about
  // to release.
  if (locationClient_) {
    locationClient_->stopUpdatingLocation();
    locationClient_->setDelegate({});
  }
}

// ---------------------------------------------------------------------------
// Centre and zoom

void MapView::setCenterCoordinate(Coordinate center, bool) {
  // `keep` holds a strong reference to the map across the delegate calls; false in the reports
  // marks the move as made by code.
  auto keep = me();
  auto delegate = delegate_.lock();
  if (delegate) delegate->mapView_mapWillMoveByUser(keep, false);
  center_ = center;
  if (delegate) delegate->mapView_mapDidMoveByUser(keep, false);
}

void MapView::setZoomLevel(double level, bool) {
  auto keep = me();
  // The level is clamped but zoomEnabled_ is not checked, so code can zoom when a person cannot;
  // for example, 25 becomes 20 and 1 becomes 3.
  zoomLevel_ = std::clamp(level, kMinZoomLevel, kMaxZoomLevel);
  if (auto delegate = delegate_.lock()) delegate->mapView_mapDidZoomByUser(keep, false);
}

void MapView::panByUser(Coordinate center) {
  auto keep = me();
  if (auto delegate = delegate_.lock()) delegate->mapView_mapWillMoveByUser(keep, true);
  center_ = center;
  // A person moving the map ends following the user.
  trackingMode_ = UserTrackingMode::None;
  if (auto delegate = delegate_.lock()) delegate->mapView_mapDidMoveByUser(keep, true);
}

bool MapView::zoomByUser(double level) {
  if (!zoomEnabled_) return false;
  auto keep = me();
  // A pinch to 2.5 sets 3 and still reports the zoom and returns true.
  zoomLevel_ = std::clamp(level, kMinZoomLevel, kMaxZoomLevel);
  if (auto delegate = delegate_.lock()) delegate->mapView_mapDidZoomByUser(keep, true);
  return true;
}

// ---------------------------------------------------------------------------
// The user's location

void MapView::setShowsUserLocation(bool on) {
  // Setting the same value again does nothing, so a second "on" creates no second client.
  if (on == showsUserLocation_) return;
  showsUserLocation_ = on;
  if (!on) {
    stopLocating();
    // The view is dropped without a delegate report, but the last fix stays in userLocation_, so
    // the view comes back with the next report after the location is turned on again.
    userLocationView_ = nullptr;
    return;
  }
  listener_ = std::make_shared<LocationListener>(rt::cast<MapView>(self()));
  locationClient_ = Kits::shared().map()->makeLocationClient();
  // With no client, showsUserLocation_ stays true and no fix arrives until the location is turned
  // off and on again.
  if (!locationClient_) return;
  locationClient_->setDelegate(listener_);
  locationClient_->startUpdatingLocation();
}

void MapView::stopLocating() {
  if (!locationClient_) return;
  locationClient_->stopUpdatingLocation();
  locationClient_->setDelegate({});
  // The client is stopped and detached before its reference and the listener are released.
  locationClient_ = nullptr;
  listener_ = nullptr;
}

void MapView::setUserTrackingMode(UserTrackingMode mode, bool) {
  trackingMode_ = mode;
  // Following the user needs the user's location, as on the platform.
  if (mode != UserTrackingMode::None) setShowsUserLocation(true);
  // The centre moves now only if a fix is already held, and it is reported as a move by code;
  // otherwise the next fix centres the map in reportUserLocation.
  if (mode != UserTrackingMode::None && userLocation_->location_)
    setCenterCoordinate(userLocation_->coordinate(), false);
}

void MapView::reportUserLocation(const Ref<Location>& location, bool updatingLocation) {
  // Reports that arrive while the location is hidden are ignored, including late ones from the
  // client.
  if (!showsUserLocation_) return;
  auto keep = me();
  if (updatingLocation) {
    // A heading-only report keeps the stored fix and may pass a null location.
    if (!location) return;
    userLocation_->location_ = location;
  }
  // Tracking sets the centre directly, with no will-move or did-move reports.
  if (updatingLocation && trackingMode_ != UserTrackingMode::None) center_ = location->coordinate();
  if (auto delegate = delegate_.lock()) delegate->mapView_didUpdateUserLocation(keep, userLocation_, updatingLocation);
  // The location's mark appears with the first fix.
  if (showsUserLocation_ && !userLocationView_ && userLocation_->location_) {
    userLocationView_ = makeViewFor(userLocation_);
    if (auto delegate = delegate_.lock()) delegate->mapView_didAddAnnotationViews(keep, {userLocationView_});
  }
}

void MapView::reportLocationFailure(const Ref<ns::Error>& error) {
  if (!showsUserLocation_) return;
  auto keep = me();
  if (auto delegate = delegate_.lock()) delegate->mapView_didFailToLocateUserWithError(keep, error);
}

// ---------------------------------------------------------------------------
// Annotations

Ref<AnnotationView> MapView::makeViewFor(const Ref<Annotation>& annotation) {
  // The delegate may return a view from the reusable ones; setAnnotation then points it at this
  // annotation.
  Ref<AnnotationView> view;
  if (auto delegate = delegate_.lock()) view = delegate->mapView_viewForAnnotation(me(), annotation);
  // The default view's empty reuse identifier means it is dropped, not kept for reuse, when
  // removed.
  if (!view) view = AnnotationView::make(annotation, "");
  view->setAnnotation(annotation);
  return view;
}

void MapView::addAnnotation(const Ref<Annotation>& annotation) {
  // Null and the user's location are refused, and an annotation already present is ignored.
  if (!annotation || rt::cast<UserLocation>(annotation)) return;
  if (std::find(annotations_.begin(), annotations_.end(), annotation) != annotations_.end()) return;
  auto keep = me();
  annotations_.push_back(annotation);
  auto view = makeViewFor(annotation);
  // The raw-pointer key stays valid because annotations_ holds the strong reference.
  annotationViews_[annotation.get()] = view;
  if (auto delegate = delegate_.lock()) delegate->mapView_didAddAnnotationViews(keep, {view});
}

void MapView::removeAnnotation(const Ref<Annotation>& annotation) {
  auto it = std::find(annotations_.begin(), annotations_.end(), annotation);
  if (it == annotations_.end()) return;
  annotations_.erase(it);
  auto found = annotationViews_.find(annotation.get());
  if (found == annotationViews_.end()) return;
  Ref<AnnotationView> view = found->second;
  annotationViews_.erase(found);
  // A multimap, so several removed views may share one identifier.
  if (!view->reuseIdentifier().empty()) reusableViews_.emplace(view->reuseIdentifier(), view);
}

void MapView::removeAnnotations(const std::vector<Ref<Annotation>>& annotations) {
  // A copy: the caller may pass annotations() itself.
  std::vector<Ref<Annotation>> doomed = annotations;
  for (const auto& a : doomed) removeAnnotation(a);
}

Ref<AnnotationView> MapView::viewForAnnotation(const Ref<Annotation>& annotation) const {
  // The user's location has no entry in annotationViews_, so its view is returned separately.
  if (annotation && annotation == userLocation_) return userLocationView_;
  auto it = annotation ? annotationViews_.find(annotation.get()) : annotationViews_.end();
  return it == annotationViews_.end() ? nullptr : it->second;
}

Ref<AnnotationView> MapView::dequeueReusableAnnotationViewWithIdentifier(const std::string& identifier) {
  // Of several views with the identifier, one is taken and erased, so it is handed out only once.
  auto it = reusableViews_.find(identifier);
  if (it == reusableViews_.end()) return nullptr;
  Ref<AnnotationView> view = it->second;
  reusableViews_.erase(it);
  return view;
}

// ---------------------------------------------------------------------------
// Overlays

void MapView::addOverlay(const Ref<Overlay>& overlay) {
  if (!overlay) return;
  if (std::find(overlays_.begin(), overlays_.end(), overlay) != overlays_.end()) return;
  overlays_.push_back(overlay);
  Ref<OverlayView> view;
  if (auto delegate = delegate_.lock()) view = delegate->mapView_viewForOverlay(me(), overlay);
  // Without a delegate view, a Circle gets a CircleView and any other overlay a plain OverlayView.
  if (!view) {
    if (auto circle = rt::cast<Circle>(overlay))
      view = CircleView::make(circle);
    else
      view = std::make_shared<OverlayView>(overlay);
  }
  overlayViews_[overlay.get()] = view;
}

void MapView::removeOverlay(const Ref<Overlay>& overlay) {
  auto it = std::find(overlays_.begin(), overlays_.end(), overlay);
  if (it == overlays_.end()) return;
  overlays_.erase(it);
  // Overlay views are discarded on removal; none are kept for reuse.
  overlayViews_.erase(overlay.get());
}

void MapView::removeOverlays(const std::vector<Ref<Overlay>>& overlays) {
  // A copy, because the caller may pass overlays() itself.
  std::vector<Ref<Overlay>> doomed = overlays;
  for (const auto& o : doomed) removeOverlay(o);
}

Ref<OverlayView> MapView::viewForOverlay(const Ref<Overlay>& overlay) const {
  // A null overlay returns nil without a lookup.
  auto it = overlay ? overlayViews_.find(overlay.get()) : overlayViews_.end();
  return it == overlayViews_.end() ? nullptr : it->second;
}

}  // namespace kits

RT_DEFINE_CLASS_PLAIN(kits::Annotation);
RT_DEFINE_CLASS_PLAIN(kits::PointAnnotation);
RT_DEFINE_CLASS_PLAIN(kits::UserLocation);
RT_DEFINE_CLASS_PLAIN(kits::Overlay);
RT_DEFINE_CLASS_PLAIN(kits::Circle);
RT_DEFINE_CLASS_PLAIN(kits::AnnotationView);
RT_DEFINE_CLASS_PLAIN(kits::OverlayView);
RT_DEFINE_CLASS_PLAIN(kits::CircleView);
RT_DEFINE_CLASS_PLAIN(kits::UserLocationRepresentation);
RT_DEFINE_CLASS_PLAIN(kits::MapView);
