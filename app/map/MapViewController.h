// The map address picker: the native screen on which the user picks the
// position and place name of a service address and enters its contact
// details. The map module pushes it for the page's "ZMap"."open", to add an
// address or to edit a stored one, and hands it an AddressStore that takes
// the confirmed address.
//
// A full-screen map with a fixed pin at its centre; over it a search bar
// with a list of place suggestions, the contact panel at the bottom, an
// edit button that opens the panel and a position button that brings the
// map back to the user. The position and place name come from the user's
// location (reverse geocoded), from a suggestion of a keyword search in the
// region's city, or from the map's centre after the user drags or zooms it
// (the model re-geocodes it). When the user is outside the region's city
// the position button goes and, when adding, the map shows that city.
//
// The contact panel moves between closed (invisible), open and raised
// (moved up while a keyboard serves one of its fields); its confirmation
// checks, in order, the place, the door number, the mobile number and the
// contact, shaking the field or raising an alert at the first failure, and
// then hands the address to the store. Every confirmation that passes the
// checks sends a request of its own, also while an earlier one is out.
//
// Main thread only. Everything queued or stored elsewhere (the model's
// closures, queued tasks, notification observers, view targets) refers to
// the picker without owning it, so a picker that was popped is never
// called.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/map/ActionView.h"
#include "app/map/AddressLocation.h"
#include "app/map/AddressPicker.h"
#include "app/map/AddressStore.h"
#include "app/map/AddressTableView.h"
#include "app/map/OpenRequest.h"
#include "app/map/SearchView.h"
#include "brivel/bridge/HYClassParser.h"
#include "brivel/webview/HYWebView.h"
#include "platform/foundation/notification_center.h"
#include "platform/kits/amap.h"
#include "platform/kits/map_view.h"
#include "platform/ui/controls.h"
#include "platform/ui/layer.h"
#include "platform/ui/view_controller.h"

class MapViewController final : public ui::ViewController,
                                public AddressPicker,
                                public SearchViewDelegate,
                                public ActionViewDelegate {
  RT_CLASS(MapViewController, ui::ViewController)
 public:
  // Zoom levels: near the street, and over a whole city.
  static constexpr double kStreetZoomLevel = 18.2;
  static constexpr double kCityZoomLevel = 8.2;
  // The longest mobile number, in characters.
  static constexpr size_t kMobileMaxLength = 11;
  static constexpr double kSuggestionCircleRadius = 100;  // metres
  // The notification a tap on the map posts.
  static constexpr const char* kSingleTapMapNotification = "singleTapMap";

  // The texts of the confirmation's alerts.
  static constexpr const char* kAlertTitle = "提示";
  static constexpr const char* kAlertButton = "确定";
  static constexpr const char* kDoorNumberTooShort = "门牌号要写详细哦!";
  static constexpr const char* kMobileMalformed = "号码格式不正确";

  // The panel's transforms.
  static constexpr rt::AffineTransform kPanelFolded{0, 0, 0, 0, 150, 130};
  static constexpr rt::AffineTransform kPanelShrunk{0.01, 0, 0, 0.01, 150, 130};
  static constexpr rt::AffineTransform kEditButtonShrunk{0.01, 0, 0, 0.01, 0, -20};
  static constexpr rt::AffineTransform kPositionButtonShrunk{0.01, 0, 0, 0.01, 0, 30};
  static constexpr rt::AffineTransform kPanelRaised{1, 0, 0, 1, 0, -160};

  MapViewController() = default;

  // ---- Set by the map module before the push
  std::optional<std::string> cityName;  // the region's name; not read again
  rt::Ref<HYWebView> hyWebView;
  rt::Ref<HYArgList> argList;
  int64_t updateSaveFlag = 0;  // 0 add, 1 edit
  std::shared_ptr<AddressStore> addressStore;

  // ---- The screen's life
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // The list, the dimming layer, the panel and the two buttons; the
  // keyboard observers.
  void initPanel();

  // ---- Location and region
  void hiddenLocationButtonWithCityName(const std::optional<std::string>& name);
  // Whether the region's name occurs in the province or the city; a
  // missing or empty name, province or city contains nothing.
  static bool isContainsCityName(const std::optional<std::string>& name, const std::optional<std::string>& province,
                                 const std::optional<std::string>& city);
  // The position button.
  void locationAction();

  // ---- Search and suggestions
  // Asks for the region's places matching the keyword, on the next turn
  // of the main queue.
  void searchAddressInfo(const std::string& keyword);
  void textFieldDidChange(const rt::Ref<ui::TextField>& field);
  int64_t numberOfRows() const { return numberOfRows_; }
  rt::Ref<ui::TableViewCell> tableView_cellForRowAtIndexPath(const rt::Ref<ui::IndexPath>& indexPath);
  void tableView_didSelectRowAtIndexPath(const rt::Ref<ui::IndexPath>& indexPath);

  // ---- The search bar and the map
  void backAction() override;
  void closeAction() override;
  void panMap();
  void singleTapMap();

  // ---- The panel
  void showAnimation();
  void hiddenMyView();
  void keyboardWillShow(const rt::Ref<ns::Notification>& notification);
  void keyboardWillHide(const rt::Ref<ns::Notification>& notification);
  void textFieldDidBeginEditing(const rt::Ref<ui::TextField>& field);
  void sureAction(const rt::Id& sender) override;
  void shakeView(const rt::Ref<ui::View>& view);
  // A mobile number: "1", then one of 3, 5, 7, 8, then nine ASCII digits
  // (with the field's limit: eleven digits in all).
  static bool checkTelNumber(const std::string& text);
  // "%f,%f" of the longitude and the latitude, whatever the locale.
  static std::string positionText(double longitude, double latitude);

  // ---- Declared and left alone: no behaviour of the screen depends on them
  // changeAlphaOfImageWith:withImage: -- a copy of the image drawn at the
  // alpha (0 to 1; beyond, the nearest end): every pixel's alpha scaled by
  // it, its colour kept. Nil for an image without pixels.
  static rt::Ref<ui::Image> changeAlphaOfImageWith(double alpha, const rt::Ref<ui::Image>& image);
  // panAction: -- hides the shelter view when the pan gesture that sends it
  // has begun.
  void panAction(const rt::Id& sender);
  // scrollViewWillBeginDragging: (registered only) -- answered, does nothing.
  // Nil, apart from the shelter view: made black and hidden at set-up,
  // never placed on screen.
  const rt::Ref<ui::View>& scaleView() const { return scaleView_; }
  const rt::Ref<ui::TableView>& tableView() const { return tableView_; }
  const rt::Ref<ui::View>& serarchView() const { return serarchView_; }
  const rt::Ref<ui::View>& shelterView() const { return shelterView_; }
  rt::Point animationPoint() const { return animationPoint_; }

  // ---- AddressPicker: what the model writes after a drag or zoom
  rt::Ref<ui::ImageView> imageView() const override { return imageView_; }
  rt::Ref<ui::TextField> inputTestField() const override;
  kits::Coordinate coordinatess() const override { return coordinatess_; }
  void setCoordinatess(kits::Coordinate c) override { coordinatess_ = c; }
  int32_t dragFlag() const override { return dragFlag_; }
  void setDragFlag(int32_t flag) override { dragFlag_ = flag; }

  // ---- What the screen shows (tests and the event channel)
  const rt::Ref<kits::MapView>& mapView() const { return mapView_; }
  const rt::Ref<kits::SearchClient>& search() const { return search_; }
  const rt::Ref<AddressLocation>& locationModel() const { return locationModel_; }
  const rt::Ref<SearchView>& searchView() const { return searchView_; }
  const rt::Ref<AddressTableView>& addressTableView() const { return addressTableView_; }
  const rt::Ref<ActionView>& myView() const { return myView_; }
  const rt::Ref<ui::Button>& eidtButton() const { return eidtButton_; }
  const rt::Ref<ui::Button>& positionButton() const { return positionButton_; }
  const rt::Ref<ui::Layer>& sheltLayer() const { return sheltLayer_; }
  const rt::Ref<ns::Array>& tipsArray() const { return tipsArray_; }
  bool isDidSelect() const { return isDidSelect_; }
  int64_t outRegionChoose() const { return outRegionChoose_; }
  int64_t canLocationFlag() const { return canLocationFlag_; }
  int64_t keyboardHeight() const { return keyboardHeight_; }

 private:
  rt::Ref<MapViewController> me() { return std::static_pointer_cast<MapViewController>(self()); }
  std::weak_ptr<MapViewController> weakMe() { return me(); }
  template <class V>
  rt::Ref<V> loadFromInterfaceFile(const char* name);
  rt::Ref<ns::Dictionary> info() const;
  std::optional<std::string> regionName() const;
  bool isAddMode() const { return updateSaveFlag == 0; }
  // The user has placed the address: a choice, the position button or a
  // drag or zoom of the map.
  bool userMoved() const { return userPlaced_ || dragFlag_ == 1; }
  void setSearchText(const std::string& text);
  // The closing half of showAnimation; `then` runs when it has ended.
  void closePanel(std::function<void()> then = {});
  void alert(const char* message);

  rt::Ref<kits::MapView> mapView_;
  rt::Ref<kits::SearchClient> search_;
  rt::Ref<AddressLocation> locationModel_;
  rt::Ref<ui::ImageView> imageView_;
  rt::Ref<SearchView> searchView_;
  rt::Ref<AddressTableView> addressTableView_;
  rt::Ref<ns::Array> tipsArray_;
  int64_t numberOfRows_ = 0;
  rt::Ref<ActionView> myView_;
  rt::Ref<ui::Button> eidtButton_;
  rt::Ref<ui::Button> positionButton_;
  rt::Ref<ui::Layer> sheltLayer_;
  kits::Coordinate coordinatess_;
  int32_t dragFlag_ = 0;
  bool isDidSelect_ = false;
  // True while the search field names the position the user gave the
  // address: from the choice of a suggestion or the position button until
  // the search field's text changes or the close button clears it. An edit
  // sends that position with its name.
  bool userPlaced_ = false;
  int64_t outRegionChoose_ = 0;
  int64_t canLocationFlag_ = 0;
  // Edit mode: the stored landmark and position, read at set-up.
  std::optional<std::string> landMarksH5_;
  open_request::StoredPosition lngLatH5_;
  int64_t keyboardHeight_ = 0;
  rt::Ref<ui::View> scaleView_;
  rt::Ref<ui::TableView> tableView_;
  rt::Ref<ui::View> serarchView_;
  rt::Ref<ui::View> shelterView_;
  rt::Point animationPoint_;
};
