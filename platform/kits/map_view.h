// The map service's tile map view, headless: it keeps what a map on screen
// would show (centre, zoom level, the user's location, annotations with
// their views, circle overlays with theirs, the look of the user's location)
// and reports to its delegate what the platform's map reports: the user's
// location, the annotation views it adds, the views it needs for overlays
// and annotations, and the moves and zooms with whether the user made them.
// Nothing is drawn.
//
// The user's location comes from a location client of the map service
// (MapServices::makeLocationClient), running while the location is shown.
// A person's gestures are the panByUser and zoomByUser calls.
//
// Main thread only, like every view. The delegate is not owned.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kits/amap.h"
#include "platform/ui/controls.h"
#include "platform/ui/view.h"

namespace kits {

// ---------------------------------------------------------------------------
// Annotations and overlays

class Annotation : public rt::Object {
  RT_CLASS(Annotation, rt::Object)
 public:
  virtual Coordinate coordinate() const { return {}; }
  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

 private:
  std::string title_;
};

// A pin at a position.
class PointAnnotation final : public Annotation {
  RT_CLASS(PointAnnotation, Annotation)
 public:
  PointAnnotation() = default;
  explicit PointAnnotation(Coordinate coordinate) : coordinate_(coordinate) {}
  Coordinate coordinate() const override { return coordinate_; }
  void setCoordinate(Coordinate coordinate) { coordinate_ = coordinate; }

 private:
  Coordinate coordinate_;
};

// The user's location as the map shows it; one per map view.
class UserLocation final : public Annotation {
  RT_CLASS(UserLocation, Annotation)
 public:
  // The last fix; (0, 0) before the first.
  Coordinate coordinate() const override { return location_ ? location_->coordinate() : Coordinate{}; }
  // Nil before the first fix; the last fix stays while the location is hidden.
  const Ref<Location>& location() const { return location_; }

 private:
  friend class MapView;
  Ref<Location> location_;
};

class Overlay : public rt::Object {
  RT_CLASS(Overlay, rt::Object)
};

// A circle around a centre, radius in metres.
class Circle final : public Overlay {
  RT_CLASS(Circle, Overlay)
 public:
  Circle() = default;
  Circle(Coordinate center, double radius) : center_(center), radius_(radius) {}
  static Ref<Circle> circleWithCenterCoordinate(Coordinate center, double radius) {
    return std::make_shared<Circle>(center, radius);
  }
  Coordinate coordinate() const { return center_; }
  double radius() const { return radius_; }

 private:
  Coordinate center_;
  double radius_ = 0;
};

// ---------------------------------------------------------------------------
// Views of annotations and overlays

class AnnotationView : public ui::View {
  RT_CLASS(AnnotationView, ui::View)
 public:
  AnnotationView() = default;
  AnnotationView(Ref<Annotation> annotation, std::string reuseIdentifier)
      : annotation_(std::move(annotation)), reuseIdentifier_(std::move(reuseIdentifier)) {}
  static Ref<AnnotationView> make(Ref<Annotation> annotation, std::string reuseIdentifier) {
    return std::make_shared<AnnotationView>(std::move(annotation), std::move(reuseIdentifier));
  }

  const Ref<Annotation>& annotation() const { return annotation_; }
  void setAnnotation(Ref<Annotation> annotation) { annotation_ = std::move(annotation); }
  // "" when the view is not to be reused.
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  const Ref<ui::Image>& image() const { return image_; }
  void setImage(Ref<ui::Image> image) { image_ = std::move(image); }
  bool canShowCallout() const { return canShowCallout_; }
  void setCanShowCallout(bool on) { canShowCallout_ = on; }
  // Offsets in points: of the view from the annotation's point, and of the
  // callout from its default place.
  rt::Point centerOffset() const { return centerOffset_; }
  void setCenterOffset(rt::Point offset) { centerOffset_ = offset; }
  rt::Point calloutOffset() const { return calloutOffset_; }
  void setCalloutOffset(rt::Point offset) { calloutOffset_ = offset; }

 private:
  Ref<Annotation> annotation_;
  std::string reuseIdentifier_;
  Ref<ui::Image> image_;
  bool canShowCallout_ = false;
  rt::Point centerOffset_;
  rt::Point calloutOffset_;
};

// How an overlay is drawn.
class OverlayView : public rt::Object {
  RT_CLASS(OverlayView, rt::Object)
 public:
  OverlayView() = default;
  explicit OverlayView(Ref<Overlay> overlay) : overlay_(std::move(overlay)) {}
  const Ref<Overlay>& overlay() const { return overlay_; }
  double lineWidth() const { return lineWidth_; }
  void setLineWidth(double width) { lineWidth_ = width; }
  // Nil: the map's default.
  const std::optional<ui::Color>& strokeColor() const { return strokeColor_; }
  void setStrokeColor(std::optional<ui::Color> color) { strokeColor_ = color; }
  const std::optional<ui::Color>& fillColor() const { return fillColor_; }
  void setFillColor(std::optional<ui::Color> color) { fillColor_ = color; }

 private:
  Ref<Overlay> overlay_;
  double lineWidth_ = 0;
  std::optional<ui::Color> strokeColor_, fillColor_;
};

class CircleView final : public OverlayView {
  RT_CLASS(CircleView, OverlayView)
 public:
  CircleView() = default;
  explicit CircleView(Ref<Circle> circle) : OverlayView(std::move(circle)) {}
  static Ref<CircleView> make(Ref<Circle> circle) { return std::make_shared<CircleView>(std::move(circle)); }
  Ref<Circle> circle() const { return rt::cast<Circle>(overlay()); }
};

// The look of the user's location: the accuracy circle's fill and stroke,
// the image of the location's mark and the circle's line width.
class UserLocationRepresentation final : public rt::Object {
  RT_CLASS(UserLocationRepresentation, rt::Object)
 public:
  std::optional<ui::Color> fillColor;
  std::optional<ui::Color> strokeColor;
  Ref<ui::Image> image;
  double lineWidth = 0;
};

// ---------------------------------------------------------------------------
// The map view

class MapView;

class MapViewDelegate {
 public:
  virtual ~MapViewDelegate() = default;
  // The user's location changed: a new fix (`updatingLocation`), or only
  // its heading.
  virtual void mapView_didUpdateUserLocation(const Ref<MapView>& mapView, const Ref<UserLocation>& userLocation,
                                             bool updatingLocation) {
    (void)mapView, (void)userLocation, (void)updatingLocation;
  }
  virtual void mapView_didFailToLocateUserWithError(const Ref<MapView>& mapView, const Ref<ns::Error>& error) {
    (void)mapView, (void)error;
  }
  // Views the map added for annotations (the user's location included).
  virtual void mapView_didAddAnnotationViews(const Ref<MapView>& mapView,
                                             const std::vector<Ref<AnnotationView>>& views) {
    (void)mapView, (void)views;
  }
  // The view of an annotation or an overlay being added; nil: the map's
  // default view.
  virtual Ref<AnnotationView> mapView_viewForAnnotation(const Ref<MapView>& mapView,
                                                        const Ref<Annotation>& annotation) {
    (void)mapView, (void)annotation;
    return nullptr;
  }
  virtual Ref<OverlayView> mapView_viewForOverlay(const Ref<MapView>& mapView, const Ref<Overlay>& overlay) {
    (void)mapView, (void)overlay;
    return nullptr;
  }
  // The map is about to move, has moved, has zoomed; `wasUserAction` when a
  // person's gesture did it rather than code.
  virtual void mapView_mapWillMoveByUser(const Ref<MapView>& mapView, bool wasUserAction) {
    (void)mapView, (void)wasUserAction;
  }
  virtual void mapView_mapDidMoveByUser(const Ref<MapView>& mapView, bool wasUserAction) {
    (void)mapView, (void)wasUserAction;
  }
  virtual void mapView_mapDidZoomByUser(const Ref<MapView>& mapView, bool wasUserAction) {
    (void)mapView, (void)wasUserAction;
  }
};

enum class UserTrackingMode : int64_t { None = 0, Follow = 1, FollowWithHeading = 2 };

class MapView : public ui::View {
  RT_CLASS(MapView, ui::View)
 public:
  static constexpr double kMinZoomLevel = 3;
  static constexpr double kMaxZoomLevel = 20;
  static constexpr double kDefaultZoomLevel = 12;

  MapView() = default;
  explicit MapView(rt::Rect frame) : ui::View(frame) {}
  static Ref<MapView> make(rt::Rect frame) { return std::make_shared<MapView>(frame); }
  ~MapView() override;

  void setDelegate(std::weak_ptr<MapViewDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<MapViewDelegate> delegate() const { return delegate_.lock(); }

  // Centre and zoom. A change made in code is reported as a move or zoom
  // that no user made; the zoom level is kept within the map's levels.
  Coordinate centerCoordinate() const { return center_; }
  void setCenterCoordinate(Coordinate center, bool animated);
  double zoomLevel() const { return zoomLevel_; }
  void setZoomLevel(double level, bool animated);

  // Whether a person may zoom (on by default).
  bool isZoomEnabled() const { return zoomEnabled_; }
  void setZoomEnabled(bool on) { zoomEnabled_ = on; }
  bool showsCompass() const { return showsCompass_; }
  void setShowsCompass(bool on) { showsCompass_ = on; }
  bool showsScale() const { return showsScale_; }
  void setShowsScale(bool on) { showsScale_ = on; }

  // The user's location: shown while on (its location client runs), with
  // its view among the annotation views once the first fix has come. The
  // tracking mode moves the centre to every new fix; a person's pan ends it.
  // A mode that follows the user switches the location on.
  bool showsUserLocation() const { return showsUserLocation_; }
  void setShowsUserLocation(bool on);
  UserTrackingMode userTrackingMode() const { return trackingMode_; }
  void setUserTrackingMode(UserTrackingMode mode, bool animated);
  const Ref<UserLocation>& userLocation() const { return userLocation_; }
  // The view of the user's location; nil while it is not on the map.
  const Ref<AnnotationView>& userLocationView() const { return userLocationView_; }
  void updateUserLocationRepresentation(Ref<UserLocationRepresentation> representation) {
    representation_ = std::move(representation);
  }
  const Ref<UserLocationRepresentation>& userLocationRepresentation() const { return representation_; }

  // Annotations (the user's location is not among them). Adding one asks
  // the delegate for its view and reports the view added; removing one puts
  // its view, when it has a reuse identifier, among the reusable views.
  const std::vector<Ref<Annotation>>& annotations() const { return annotations_; }
  void addAnnotation(const Ref<Annotation>& annotation);
  void removeAnnotation(const Ref<Annotation>& annotation);
  void removeAnnotations(const std::vector<Ref<Annotation>>& annotations);
  Ref<AnnotationView> viewForAnnotation(const Ref<Annotation>& annotation) const;
  // A reusable view with that identifier (taken from the reusable ones), or nil.
  Ref<AnnotationView> dequeueReusableAnnotationViewWithIdentifier(const std::string& identifier);

  // Overlays; adding one asks the delegate for its view.
  const std::vector<Ref<Overlay>>& overlays() const { return overlays_; }
  void addOverlay(const Ref<Overlay>& overlay);
  void removeOverlay(const Ref<Overlay>& overlay);
  void removeOverlays(const std::vector<Ref<Overlay>>& overlays);
  Ref<OverlayView> viewForOverlay(const Ref<Overlay>& overlay) const;

  // A person's gestures. A pan reports the move to begin, moves the centre
  // and reports the move done; a pinch (only while zooming is enabled; false
  // otherwise) changes the zoom level and reports the zoom.
  void panByUser(Coordinate center);
  bool zoomByUser(double level);

  // What the map's location client reports, while the location is shown:
  // a fix, a heading only (`updatingLocation` false), or a failure.
  void reportUserLocation(const Ref<Location>& location, bool updatingLocation);
  void reportLocationFailure(const Ref<ns::Error>& error);

 private:
  class LocationListener;
  Ref<AnnotationView> makeViewFor(const Ref<Annotation>& annotation);
  void stopLocating();
  Ref<MapView> me() { return rt::cast<MapView>(self()); }

  std::weak_ptr<MapViewDelegate> delegate_;
  Coordinate center_;
  double zoomLevel_ = kDefaultZoomLevel;
  bool zoomEnabled_ = true;
  bool showsCompass_ = true;
  bool showsScale_ = true;
  bool showsUserLocation_ = false;
  UserTrackingMode trackingMode_ = UserTrackingMode::None;
  Ref<UserLocation> userLocation_ = std::make_shared<UserLocation>();
  Ref<AnnotationView> userLocationView_;
  Ref<UserLocationRepresentation> representation_;
  Ref<LocationClient> locationClient_;
  std::shared_ptr<LocationListener> listener_;
  std::vector<Ref<Annotation>> annotations_;
  std::map<const Annotation*, Ref<AnnotationView>> annotationViews_;
  std::multimap<std::string, Ref<AnnotationView>> reusableViews_;
  std::vector<Ref<Overlay>> overlays_;
  std::map<const Overlay*, Ref<OverlayView>> overlayViews_;
};

}  // namespace kits
