/*
 * Runs the map address picker screen. viewDidLoad builds the map, centre pin, search bar,
 * suggestion list and contact panel, and makes an AddressLocation model the delegate of the map
 * and of the search client. The model's closures then drive the first fix, the region check and
 * the reverse geocodes. Typing in the search bar asks for keyword suggestions, and choosing one
 * moves the map. The panel slides in and out through showAnimation, closePanel and the keyboard
 * reports. sureAction checks the fields in order, shakes or alerts on the first gap, and passes a
 * complete address to the AddressStore as a new one or as an edit. coordinatess_ holds the
 * position sent, and isDidSelect_ and userPlaced_ track how it was set.
 */
#include "app/map/MapViewController.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/map/PickerStyle.h"
#include "app/map/StorageCommon.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/predicate.h"
#include "platform/foundation/trace.h"
#include "platform/foundation/utf8.h"
#include "platform/kits/kits.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/gesture.h"
#include "platform/ui/interface_file.h"
#include "platform/ui/keyboard.h"
#include "platform/ui/navigation_controller.h"

namespace {

constexpr const char* kCentrePinImage = "location2";
constexpr const char* kLocateImage = "icon-locate.png";
constexpr const char* kEditImage = "icon-edite";
// The mobile number's pattern. "[0-9]" rather than "\d", which also takes
// the digits of other scripts.
constexpr const char* kMobilePattern = "^1+[3578]+[0-9]{9}";

// What a person would notice on the screen; never the address itself.
void trace(std::string_view text) { ns::Trace::emit("picker", text); }

// Counts UTF-16 units, as the attributed-string ranges below do: a CJK character counts 1 and an
// emoji counts 2.
size_t utf16Length(const std::string& text) { return ns::utf8::toUtf16(text).size(); }

// The first `limit` UTF-16 code units of the text, one fewer when the cut
// would split a character made of two.
std::string clipped(const std::string& text, size_t limit) {
  std::u16string units = ns::utf8::toUtf16(text);
  if (units.size() <= limit) return text;
  size_t end = limit;
  // Example: with limit 11, where unit 10 is the first half of a pair, the result keeps 10 units,
  // so no lone half is left.
  if (end > 0 && units[end - 1] >= 0xD800 && units[end - 1] <= 0xDBFF) --end;
  return ns::utf8::fromUtf16(std::u16string_view(units).substr(0, end));
}

// Township and neighbourhood, the address text the picker shows for a
// position.
std::string townshipText(const rt::Ref<kits::AddressComponent>& c) {
  return c ? AddressLocation::joined({c->township, c->neighborhood}) : std::string();
}

std::string fixed6(double value) {
  // Room for every double: "%f" writes the whole integer part (309 digits
  // for the largest).
  char buffer[400];
  // Fixed notation with six decimals: 116.4 becomes "116.400000". Any conversion error falls back
  // to "0.000000".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0.000000");
}

// The views of the picker's interface files, made by name.
void touchViewClasses() {
  static dispatch::OnceFlag once;
  // Touching classObject registers each class once per process, before the first interface file
  // names them.
  dispatch::once(once, [] {
    SearchView::classObject();
    ActionView::classObject();
    AddressTableView::classObject();
    AddressTableViewCell::classObject();
  });
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up

template <class V>
rt::Ref<V> MapViewController::loadFromInterfaceFile(const char* name) {
  // The file's owner is this controller, so its outlets and actions bind here. The view taken is
  // the file's last top-level object.
  auto objects = ui::loadNibNamed(name, me());
  auto view = objects.empty() ? nullptr : rt::cast<V>(objects.back());
  if (!view) {
    // A broken installation: the screen still opens, without the file's parts.
    dispatch::systemLog(std::string("the picker's interface file ") + name + " gave no " + V::kClassName);
    // The fallback view has no connected outlets, so every lock on them gives null.
    view = std::make_shared<V>();
  }
  return view;
}

rt::Ref<ns::Dictionary> MapViewController::info() const { return open_request::info(argList); }

std::optional<std::string> MapViewController::regionName() const { return open_request::regionName(info()); }

rt::Ref<ui::TextField> MapViewController::inputTestField() const {
  return searchView_ ? searchView_->inputTestField.lock() : nullptr;
}

void MapViewController::setSearchText(const std::string& text) {
  if (auto field = inputTestField()) field->setText(text);
}

void MapViewController::viewDidLoad() {
  trace(isAddMode() ? "opened to add an address" : "opened to edit an address");
  touchViewClasses();
  rt::Id keep = self();
  auto center = ns::NotificationCenter::defaultCenter();
  // The observers are registered by selector name. The names match the methods that
  // RT_DEFINE_CLASS registers at the end of this file.
  center->addObserver(keep, "singleTapMap", std::string(kSingleTapMapNotification), nullptr);
  center->addObserver(keep, "panMap", std::string(kPanMapNotification), nullptr);

  rt::Ref<ui::View> root = view();
  root->setBackgroundColor(ui::Color::white());
  const rt::Size screen = ui::Screen::main()->bounds().size;
  searchView_ = loadFromInterfaceFile<SearchView>(SearchView::kInterfaceFile);
  searchView_->setFrame(rt::Rect{{10, 30}, {screen.width - 20, 48}});
  searchView_->delegate = me();

  locationModel_ = AddressLocation::make();
  search_ = kits::Kits::shared().map()->makeSearchClient();
  // The model holds the picker weakly and the picker holds the model, so every closure below
  // captures the picker weakly.
  locationModel_->mapVC = me();
  tipsArray_ = ns::Array::make();

  mapView_ = kits::MapView::make(root->bounds());
  mapView_->setAccessibilityIdentifier("pickerMap");
  mapView_->setShowsCompass(false);
  mapView_->setShowsScale(false);
  // The model receives the map's reports, so it owns the user-location fix and the pin and circle
  // looks.
  mapView_->setDelegate(locationModel_);
  // The model has its own client for drag re-geocodes. This second client carries the picker's
  // searches, whose answers go to the same model and are matched there by request.
  if (search_) search_->setDelegate(locationModel_);
  root->addSubview(mapView_);
  mapView_->setUserTrackingMode(kits::UserTrackingMode::Follow, false);
  mapView_->setZoomLevel(kStreetZoomLevel, false);
  mapView_->setBackgroundColor(ui::Color::white());

  const rt::Rect bounds = root->bounds();
  const double cx = bounds.size.width / 2, cy = bounds.size.height / 2;
  // A 38×51 pin centred across the view, its top 45 points above the middle. On a 375×667 view it
  // spans x 168.5–206.5 and y 288.5–339.5.
  imageView_ = std::make_shared<ui::ImageView>(rt::Rect{{cx - 19, cy - 45}, {38, 51}});
  imageView_->setImage(ui::Image::imageNamed(kCentrePinImage));
  mapView_->addSubview(imageView_);

  // initPanel needs searchView_ and mapView_ already made: it adds the search view above the list
  // and the dim layer to the map.
  initPanel();
  mapView_->addGestureRecognizer(ui::TapGestureRecognizer::make(keep, "singleTapMap"));

  // The panel starts at alpha 0 (ActionView::awakeFromNib), so this takes showAnimation's opening
  // branch unless a keyboard height is recorded.
  showAnimation();
  hiddenLocationButtonWithCityName(regionName());
  if (!isAddMode()) {
    auto address = open_request::address(info());
    landMarksH5_ = open_request::text(address, "landmark");
    lngLatH5_ = open_request::storedPosition(address);
    mapView_->setShowsUserLocation(true);
    // Latitude comes first. A missing stored number becomes 0, which sureAction counts as no
    // position.
    coordinatess_ = {lngLatH5_.lat.value_or(0), lngLatH5_.lng.value_or(0)};
    setSearchText(landMarksH5_.value_or(""));
    mapView_->setCenterCoordinate(coordinatess_, false);
    mapView_->removeOverlays(mapView_->overlays());
    // This pin gets its look from the model's mapView_viewForAnnotation.
    mapView_->addAnnotation(std::make_shared<kits::PointAnnotation>(coordinatess_));
  }

  if (auto field = inputTestField()) {
    field->setDelegate(keep);
    field->addTarget(keep, "textFieldDidChange:", ui::kControlEventEditingChanged);
  }
  // Of the panel's fields only the mobile field is watched for edits, for its length limit.
  if (auto mobile = myView_->mobileTextField.lock())
    mobile->addTarget(keep, "textFieldDidChange:", ui::kControlEventEditingChanged);
  if (auto nav = navigationController()) nav->setNavigationBarHidden(true);
}

void MapViewController::initPanel() {
  rt::Id keep = self();
  rt::Ref<ui::View> root = view();
  const rt::Size screen = ui::Screen::main()->bounds().size;
  const double W = screen.width, H = screen.height;

  addressTableView_ = loadFromInterfaceFile<AddressTableView>(AddressTableView::kInterfaceFile);
  // Example on a 375×667 screen: the list runs from y 78, just under the search bar's 30 + 48,
  // down to 657, and is 355 wide.
  addressTableView_->setFrame(rt::Rect{{10, 78}, {W - 20, H - 88}});
  addressTableView_->setHidden(true);
  addressTableView_->setBounces(false);
  addressTableView_->layer()->setCornerRadius(3);
  addressTableView_->registerNib(ui::Nib::nibWithNibName(AddressTableViewCell::kInterfaceFile),
                                 AddressTableViewCell::kReuseIdentifier);
  addressTableView_->setDataSource(keep);
  addressTableView_->setTableDelegate(keep);
  root->addSubview(addressTableView_);
  // Added after the list, so the search bar lies above it.
  root->addSubview(searchView_);

  // A full-screen black layer at 30% on the map dims it behind the panel. closePanel fades it to
  // 0, and the opening animation brings it back to 0.3.
  sheltLayer_ = std::make_shared<ui::Layer>();
  sheltLayer_->setBounds(rt::Rect{{0, 0}, {W, H}});
  sheltLayer_->setPosition({W / 2, H / 2});
  sheltLayer_->setBackgroundColor(ui::Color::black());
  sheltLayer_->setOpacity(0.3F);
  mapView_->layer()->addSublayer(sheltLayer_);
  shelterView_ = std::make_shared<ui::View>(rt::Rect{{0, 0}, {W, H}});
  shelterView_->setBackgroundColor(ui::Color::black());
  shelterView_->setHidden(true);

  myView_ = loadFromInterfaceFile<ActionView>(ActionView::kInterfaceFile);
  myView_->setFrame(rt::Rect{{10, H - 300}, {W - 20, 300}});
  myView_->delegate = me();
  // The controller is delegate of all three fields, so textFieldDidBeginEditing picks the keyboard
  // for each.
  for (const auto& field : {myView_->addressTextField, myView_->mobileTextField, myView_->linkmanTextField})
    if (auto f = field.lock()) f->setDelegate(keep);
  // Taps on the panel stay on the panel.
  myView_->addGestureRecognizer(ui::TapGestureRecognizer::make(keep, "aa"));
  root->addSubview(myView_);

  // Builds a white, round, shadowed button with an icon, wires its tap to the given selector and
  // adds it to the root view. The by-reference captures are valid because the lambda is called
  // only within this method.
  auto roundButton = [&](rt::Rect frame, double radius, rt::Rect imageFrame, const char* image, const char* action,
                         const char* identifier) {
    auto button = ui::Button::buttonWithType(ui::ButtonType::Custom);
    button->setFrame(frame);
    button->setBackgroundColor(ui::Color::white());
    button->layer()->setCornerRadius(radius);
    picker_style::softShadow(*button->layer(), 3);
    auto icon = std::make_shared<ui::ImageView>(imageFrame);
    icon->setImage(ui::Image::imageNamed(image));
    button->addSubview(icon);
    button->addTarget(keep, action, ui::kControlEventTouchUpInside);
    button->setAccessibilityIdentifier(identifier);
    root->addSubview(button);
    return button;
  };
  // Locate button: 36 points square with radius 18, so a circle, 55 from the right and 122 from
  // the bottom. It calls locationAction.
  positionButton_ = roundButton(rt::Rect{{W - 55, H - 122}, {36, 36}}, 18, rt::Rect{{10, 10}, {16, 16}}, kLocateImage,
                                "locationAction", "pickerLocate");
  // Edit button: 48 points square with radius 24. dianji: calls showAnimation, which opens or
  // closes the panel.
  eidtButton_ = roundButton(rt::Rect{{W - 60, H - 72}, {48, 48}}, 24, rt::Rect{{10, 10}, {28, 28}}, kEditImage,
                            "dianji:", "pickerEdit");

  auto center = ns::NotificationCenter::defaultCenter();
  center->addObserver(keep, "keyboardWillShow:", std::string(ui::kKeyboardWillShowNotification), nullptr);
  center->addObserver(keep, "keyboardWillHide:", std::string(ui::kKeyboardWillHideNotification), nullptr);
}

void MapViewController::viewWillAppear(bool animated) {
  ui::ViewController::viewWillAppear(animated);
  // Fills the panel's fields from the stored address each time the screen appears. Without a
  // stored address the fields keep whatever was typed.
  auto address = open_request::address(info());
  if (!address || !myView_) return;
  const std::pair<std::weak_ptr<ui::TextField>, const char*> fields[] = {
      {myView_->addressTextField, "line"}, {myView_->mobileTextField, "mobile"}, {myView_->linkmanTextField, "contact"}};
  for (const auto& [field, key] : fields)
    if (auto f = field.lock()) f->setText(open_request::text(address, key, true).value_or(""));
}

// ---------------------------------------------------------------------------
// Location and region

bool MapViewController::isContainsCityName(const std::optional<std::string>& name,
                                           const std::optional<std::string>& province,
                                           const std::optional<std::string>& city) {
  // An empty or missing region name matches nothing, so the user counts as outside the region.
  if (!name || name->empty()) return false;
  // A component without a province or city is taken as inside the region
  // (the user's fix is kept); an empty one holds no region name.
  auto contains = [&](const std::optional<std::string>& part) {
    // Example: name "Lin" with city "Lin City" matches through the city. An empty province matches
    // nothing, while a missing one matches whatever the name.
    return !part || (!part->empty() && part->find(*name) != std::string::npos);
  };
  return contains(province) || contains(city);
}

void MapViewController::hiddenLocationButtonWithCityName(const std::optional<std::string>& name) {
  // In add mode zoom starts off, and the first fix turns it on.
  if (isAddMode()) mapView_->setZoomEnabled(false);
  auto weak = weakMe();
  // The closure waits for the map's next fix; no request is sent. It then chains up to three
  // searches: the fix's address, and, when the fix is outside the region in add mode, the region's
  // geocode and that place's address.
  locationModel_->getCurrentLocationWithMapView(mapView_, [weak, name](double latitude, double longitude) {
    auto self = weak.lock();
    if (!self) return;
    const kits::Coordinate fix{latitude, longitude};
    // An edit keeps a position the user placed before the fix came: it
    // belongs to the name in the search field.
    if (self->isAddMode() || !self->userMoved()) self->coordinatess_ = fix;
    self->mapView_->setZoomEnabled(true);
    // From here on the locate button works; locationAction returns while this is 0.
    self->canLocationFlag_ = 1;
    self->locationModel_->getSearchObjectWithMapView(
        self->mapView_, self->search_, fix, [weak, name, fix](const rt::Ref<kits::AddressComponent>& component) {
          auto self = weak.lock();
          if (!self) return;
          if (self->isAddMode()) {
            // In add mode the fix's address replaces what StorageCommon held. locationAction shows
            // that stored text until its own answer comes.
            StorageCommon::clear();
            StorageCommon::save(component);
          }
          std::optional<std::string> province = component ? component->province : std::nullopt;
          std::optional<std::string> city = component ? component->city : std::nullopt;
          if (isContainsCityName(name, province, city)) {
            trace("finds the user inside the region");
            // Tested again because the user may have placed a position between the fix and this
            // answer.
            if (self->isAddMode() || !self->userMoved()) self->coordinatess_ = fix;
            if (self->isAddMode())
              self->setSearchText(townshipText(component));
            else
              self->mapView_->setShowsUserLocation(false);
            return;
          }
          trace("finds the user outside the region");
          // Outside the region the locate button and the user's dot are hidden. outRegionChoose_
          // makes a later chosen suggestion zoom to street level.
          self->positionButton_->setHidden(true);
          self->mapView_->setShowsUserLocation(false);
          self->outRegionChoose_ = 1;
          if (!self->isAddMode()) return;
          self->locationModel_->getGeocodeSearchDone(
              self->mapView_, self->search_, name, [weak](const rt::Ref<kits::GeocodeSearchResponse>& answer) {
                auto self = weak.lock();
                if (!self || !answer || answer->geocodes.empty() || !answer->geocodes.front()) return;
                const kits::Coordinate place = answer->geocodes.front()->location;
                // Centres the map at city level on the geocoded region and shows the centre pin
                // again.
                self->mapView_->setZoomLevel(kCityZoomLevel, false);
                self->coordinatess_ = place;
                self->mapView_->setCenterCoordinate(place, false);
                self->imageView_->setHidden(false);
                self->locationModel_->getSearchObjectWithMapView(
                    self->mapView_, self->search_, place, [weak](const rt::Ref<kits::AddressComponent>& component) {
                      auto self = weak.lock();
                      if (!self || !self->isAddMode()) return;
                      StorageCommon::clear();
                      StorageCommon::save(component);
                      self->setSearchText(townshipText(component));
                    });
              });
        });
  });
}

void MapViewController::locationAction() {
  // Does nothing before the first fix has set canLocationFlag_.
  if (canLocationFlag_ == 0) return;
  mapView_->removeOverlays(mapView_->overlays());
  mapView_->removeAnnotations(mapView_->annotations());
  mapView_->setShowsUserLocation(true);
  mapView_->setUserTrackingMode(kits::UserTrackingMode::Follow, true);
  // Read right after tracking is turned on, so the coordinate is the last fix the map holds.
  coordinatess_ = mapView_->userLocation()->coordinate();
  // Set together with the position. textFieldDidChange and closeAction clear it.
  userPlaced_ = true;
  mapView_->setCenterCoordinate(coordinatess_, false);
  auto weak = weakMe();
  locationModel_->getSearchObjectWithMapView(mapView_, search_, coordinatess_,
                                             [weak](const rt::Ref<kits::AddressComponent>& component) {
                                               if (auto self = weak.lock()) self->setSearchText(townshipText(component));
                                             });
  // Until the answer comes, the last address the picker stored.
  setSearchText(StorageCommon::getString());
  trace("back to the user's location");
}

// ---------------------------------------------------------------------------
// Search and suggestions

void MapViewController::textFieldDidChange(const rt::Ref<ui::TextField>& field) {
  if (!field) return;
  if (field == inputTestField()) {
    // Typing discards the position, so sureAction refuses until a place is chosen, a drag is
    // geocoded or the locate button is used.
    coordinatess_ = {};
    userPlaced_ = false;
    const std::string text = field->text();
    if (text.empty()) return;
    // isDidSelect_ is set when a suggestion is chosen and cleared by textFieldDidBeginEditing, so
    // edits before the field is entered again do not search.
    if (!isDidSelect_) searchAddressInfo(text);
    return;
  }
  if (myView_ && field == myView_->mobileTextField.lock() && utf16Length(field->text()) > kMobileMaxLength)
    field->setText(clipped(field->text(), kMobileMaxLength));
}

void MapViewController::searchAddressInfo(const std::string& keyword) {
  auto weak = weakMe();
  // Deferred to the next main-queue turn. The weak capture lets a closed picker skip the search.
  dispatch::Queue::main()->async([weak, keyword] {
    auto self = weak.lock();
    if (!self) return;
    self->locationModel_->getSearchInfoByTipSearchWithKey(
        keyword, self->search_, self->regionName(), [weak](const rt::Ref<ns::Array>& answer) {
          auto self = weak.lock();
          // The places are the answer's first element, as the model's TipAdrBlock wraps them.
          auto places = answer ? ns::as<ns::Array>(answer->firstObject()) : nullptr;
          if (!self || !places) return;
          self->tipsArray_ = places;
          // numberOfRows_ is what tableView:numberOfRowsInSection: reports, so it must change
          // together with tipsArray_.
          self->numberOfRows_ = static_cast<int64_t>(places->count());
          self->addressTableView_->setHidden(false);
          self->addressTableView_->reloadData();
          trace("suggestions shown (" + std::to_string(places->count()) + ")");
        });
  });
}

namespace {
rt::Ref<kits::POI> placeAt(const rt::Ref<ns::Array>& places, const rt::Ref<ui::IndexPath>& indexPath) {
  // A negative or past-the-end row, or an element that is not a place, gives null. A stale index
  // path after the list has changed is then ignored.
  if (!places || !indexPath || indexPath->row() < 0 || static_cast<size_t>(indexPath->row()) >= places->count())
    return nullptr;
  return rt::cast<kits::POI>(places->items()[static_cast<size_t>(indexPath->row())]);
}
}  // namespace

rt::Ref<ui::TableViewCell> MapViewController::tableView_cellForRowAtIndexPath(
    const rt::Ref<ui::IndexPath>& indexPath) {
  auto cell = rt::cast<AddressTableViewCell>(
      addressTableView_->dequeueReusableCellWithIdentifier(AddressTableViewCell::kReuseIdentifier));
  // A fallback cell has no connected label, so it stays blank.
  if (!cell) cell = std::make_shared<AddressTableViewCell>();
  auto place = placeAt(tipsArray_, indexPath);
  auto label = cell->addressLable.lock();
  if (place && label) {
    const std::string name = place->name.value_or("");
    // Example: "Park" in city "A", district "B" reads "Park AB" with "Park" in black; the rest
    // keeps the label's colour. The range is counted in UTF-16 units.
    auto text = ui::AttributedString::make(name + " " + AddressLocation::joined({place->city, place->district}));
    text->addForegroundColor(ui::Color::black(), rt::Range{0, utf16Length(name)});
    label->setAttributedText(text);
  }
  return cell;
}

void MapViewController::tableView_didSelectRowAtIndexPath(const rt::Ref<ui::IndexPath>& indexPath) {
  auto place = placeAt(tipsArray_, indexPath);
  if (!place) return;
  mapView_->setZoomEnabled(true);
  isDidSelect_ = true;
  userPlaced_ = true;
  // After an out-of-region start the map is at city level, and a chosen place brings it back to
  // street level.
  if (outRegionChoose_ == 1) mapView_->setZoomLevel(kStreetZoomLevel, false);
  // The position is set at once; the map update follows on the next main-queue turn.
  coordinatess_ = place->location;
  auto weak = weakMe();
  dispatch::Queue::main()->async([weak, place] {
    auto self = weak.lock();
    if (!self) return;
    trace("place chosen");
    auto& map = self->mapView_;
    map->removeOverlays(map->overlays());
    map->setShowsUserLocation(false);
    map->setCenterCoordinate(place->location, false);
    map->addOverlay(kits::Circle::circleWithCenterCoordinate(place->location, kSuggestionCircleRadius));
    self->addressTableView_->setHidden(true);
    self->numberOfRows_ = 0;
    self->addressTableView_->reloadData();
    self->view()->endEditing(true);
    // showAnimation toggles: a closed panel opens and an open one closes. With a keyboard up it
    // only resets the panel and ends editing.
    self->showAnimation();
    self->setSearchText(place->name.value_or(""));
  });
}

// ---------------------------------------------------------------------------
// The search bar and the map

void MapViewController::backAction() {
  rt::Id keep = self();  // the pop releases the picker; it lives until this ends
  auto nav = navigationController();
  if (!nav) return;
  nav->popViewControllerAnimated(true);
  nav->setToolbarHidden(true, true);
}

void MapViewController::closeAction() {
  // Clears the search: the panel closes, the selection and position are dropped, and the list is
  // emptied.
  hiddenMyView();
  isDidSelect_ = false;
  userPlaced_ = false;
  coordinatess_ = {};
  numberOfRows_ = 0;
  addressTableView_->setHidden(true);
  setSearchText("");
  addressTableView_->reloadData();
}

void MapViewController::panMap() { hiddenMyView(); }

void MapViewController::singleTapMap() { hiddenMyView(); }

// ---------------------------------------------------------------------------
// The panel

void MapViewController::showAnimation() {
  // With a keyboard height recorded, the panel is only put back in place and the keyboard
  // dismissed. keyboardWillHide then zeroes the height.
  if (keyboardHeight_ != 0) {
    myView_->setTransform(ui::kAffineTransformIdentity);
    view()->endEditing(true);
    return;
  }
  // Alpha 0 marks a closed panel. The opening animation raises it to 1.
  if (myView_->alpha() == 0) {
    myView_->setTransform(kPanelFolded);
    positionButton_->setTransform(ui::kAffineTransformIdentity);
    eidtButton_->setHidden(false);
    ui::View::animateWithDuration(0.3, [&] {
      myView_->setAlpha(1);
      sheltLayer_->setOpacity(0.3F);
      myView_->setTransform(ui::kAffineTransformIdentity);
      eidtButton_->setTransform(kEditButtonShrunk);
      positionButton_->setTransform(kPositionButtonShrunk);
      eidtButton_->setHidden(false);
    });
    trace("panel opened");
    return;
  }
  myView_->setTransform(ui::kAffineTransformIdentity);
  // An open panel closes.
  closePanel();
}

void MapViewController::closePanel(std::function<void()> then) {
  auto weak = weakMe();
  ui::View::animateWithDuration(
      0.2,
      [&] {
        sheltLayer_->setOpacity(0);
        // The panel drops to alpha 0 only in the completion, after its transform is reset, so
        // until then showAnimation and hiddenMyView still see it as open.
        myView_->setTransform(kPanelShrunk);
        positionButton_->setTransform(ui::kAffineTransformIdentity);
        eidtButton_->setTransform(ui::kAffineTransformIdentity);
      },
      [weak, then = std::move(then)](bool) {
        auto self = weak.lock();
        if (!self) return;
        self->eidtButton_->setHidden(false);
        self->myView_->setTransform(ui::kAffineTransformIdentity);
        self->myView_->setAlpha(0);
        if (then) then();
      });
  trace("panel closed");
}

void MapViewController::hiddenMyView() {
  // A panel that is not fully shown (alpha other than 1) is not animated; only the keyboard is
  // dismissed.
  if (myView_->alpha() != 1) {
    view()->endEditing(true);
    return;
  }
  auto weak = weakMe();
  closePanel([weak] {
    if (auto self = weak.lock()) self->view()->endEditing(true);
  });
}

void MapViewController::keyboardWillShow(const rt::Ref<ns::Notification>& notification) {
  auto field = inputTestField();
  // Focusing the search bar while the panel shows closes the panel instead of raising it, and
  // keyboardHeight_ is not recorded then.
  if (field && field->isFirstResponder() && myView_->alpha() != 0) {
    closePanel();
    return;
  }
  auto frame = ui::Keyboard::endFrameOf(notification);
  // A notification without an end frame records 0.
  keyboardHeight_ = frame ? static_cast<int64_t>(frame->size.height) : 0;
  myView_->setTransform(kPanelRaised);
}

void MapViewController::keyboardWillHide(const rt::Ref<ns::Notification>&) {
  keyboardHeight_ = 0;
  myView_->setTransform(ui::kAffineTransformIdentity);
}

void MapViewController::textFieldDidBeginEditing(const rt::Ref<ui::TextField>& field) {
  if (!field) return;
  // Entering any field allows searching again on the next edit of the search bar.
  if (isDidSelect_) isDidSelect_ = false;
  bool mobile = myView_ && field == myView_->mobileTextField.lock();
  // The mobile field gets the number pad; every other field gets the default keyboard.
  field->setKeyboardType(mobile ? ui::KeyboardType::NumberPad : ui::KeyboardType::Default);
}

bool MapViewController::checkTelNumber(const std::string& text) {
  static const auto* predicate = new rt::Ref<ns::Predicate>(  // lives for the process
      ns::Predicate::predicateWithFormat("SELF MATCHES %@", {std::string(kMobilePattern)}));
  // A predicate that failed to build rejects every number. Example: "13812345678" matches, while
  // "12812345678" fails at its second digit.
  return *predicate && (*predicate)->evaluateWithObject(ns::str(text));
}

std::string MapViewController::positionText(double longitude, double latitude) {
  // Longitude first: longitude 120.5 and latitude 30.25 give "120.500000,30.250000".
  return fixed6(longitude) + "," + fixed6(latitude);
}

void MapViewController::shakeView(const rt::Ref<ui::View>& view) {
  if (!view) return;
  // The view starts 4 points left and animates 4 points right, autoreversing with a repeat count
  // of 2, then eases back to the identity from wherever it is.
  view->setTransform(ui::AffineTransformMakeTranslation(-4, 0));
  std::weak_ptr<ui::View> weakView = view;
  ui::View::animateWithDuration(
      0.07, 0, ui::View::kAnimationOptionRepeat | ui::View::kAnimationOptionAutoreverse,
      [&] {
        ui::View::setAnimationRepeatCount(2);
        view->setTransform(ui::AffineTransformMakeTranslation(4, 0));
      },
      [weakView](bool) {
        auto v = weakView.lock();
        if (!v) return;
        ui::View::animateWithDuration(0.05, 0, ui::View::kAnimationOptionBeginFromCurrentState,
                                      [&] { v->setTransform(ui::kAffineTransformIdentity); }, {});
      });
}

void MapViewController::alert(const char* message) {
  ui::AlertView::make(kAlertTitle, message, nullptr, std::string(kAlertButton))->show();
}

void MapViewController::sureAction(const rt::Id&) {
  if (!myView_) return;
  auto request = info();
  auto textOf = [](const std::weak_ptr<ui::TextField>& field) {
    auto f = field.lock();
    return f ? f->text() : std::string();
  };
  auto searchField = inputTestField();
  AddressStore::Address address;
  address.cityId = open_request::regionId(request);
  address.lngLat = positionText(coordinatess_.longitude, coordinatess_.latitude);
  address.landMarks = searchField ? searchField->text() : std::string();
  address.address = textOf(myView_->addressTextField);
  address.mobile = textOf(myView_->mobileTextField);
  address.linkMan = textOf(myView_->linkmanTextField);

  auto shake = [&](const char* what, std::initializer_list<rt::Ref<ui::View>> views) {
    for (const auto& v : views) shakeView(v);
    trace(std::string("shakes ") + what);
  };
  // The checks run in this order and stop at the first failure, so the user sees one problem at a
  // time. A coordinate at or below 0 counts as no position, which also refuses the (0, 0) that
  // typing leaves.
  if (address.landMarks.empty() || coordinatess_.longitude <= 0 || coordinatess_.latitude <= 0)
    return shake("the search bar", {searchView_});
  if (address.address.empty())
    return shake("the door number", {myView_->addressTextField.lock(), myView_->addressImageView.lock()});
  // Example: a door number "A1" (2 units) gets the alert, while "A12" passes.
  if (utf16Length(address.address) <= 2) return alert(kDoorNumberTooShort);
  if (address.mobile.empty())
    return shake("the mobile number", {myView_->mobileTextField.lock(), myView_->mobileImageView.lock()});
  if (!checkTelNumber(address.mobile)) return alert(kMobileMalformed);
  if (address.linkMan.empty())
    return shake("the contact", {myView_->linkmanTextField.lock(), myView_->linkImageView.lock()});
  auto isDefault = myView_->isDefault.lock();
  // A switch that is off or not connected gives 0.
  address.isDefault = isDefault && isDefault->isOn() ? 1 : 0;

  std::optional<int32_t> usaId;
  // A nonzero request code means an edit, which needs the stored address's id.
  if (open_request::requestCode(request) != 0) {
    usaId = open_request::addressId(open_request::address(request));
    if (!usaId) {
      trace("sends nothing: the stored address has no id");
      return;
    }
    // The stored position goes back unless the user moved it: a drag, or a
    // chosen place or the user's own position whose name is still the one
    // shown.
    bool moved = coordinatess_.longitude > 0 && (isDidSelect_ || userMoved());
    if (!moved) {
      // Stored numbers at or below 0 are no position, as for the user's.
      auto placed = [](const std::optional<double>& v) { return v && *v > 0; };
      // The stored text goes back as it was. Only without it is the stored pair formatted again.
      if (lngLatH5_.source && !lngLatH5_.source->empty())
        address.lngLat = *lngLatH5_.source;
      else if (placed(lngLatH5_.lng) && placed(lngLatH5_.lat))
        address.lngLat = positionText(*lngLatH5_.lng, *lngLatH5_.lat);
      else
        return shake("the search bar", {searchView_});
    }
  }
  if (!addressStore) {
    // The check is logged and nothing is sent.
    dispatch::systemLog("the map address picker has no store for its addresses");
    return;
  }
  trace(usaId ? "sends the edited address" : "sends the new address");
  if (usaId)
    addressStore->updateaddr(*usaId, address, hyWebView, argList);
  else
    addressStore->saveAddr(address, hyWebView, argList);
}

// ---------------------------------------------------------------------------
// Declared, unused

rt::Ref<ui::Image> MapViewController::changeAlphaOfImageWith(double alpha, const rt::Ref<ui::Image>& image) {
  // A missing or invalid bitmap gives null.
  const auto& source = image ? image->bitmap() : nullptr;
  if (!source || !source->isValid()) return nullptr;
  // NaN becomes 0 and the factor is clamped to 0–1. Example: with alpha 0.5, an alpha byte of 255
  // becomes lround(127.5) = 128.
  const double a = std::isnan(alpha) ? 0 : std::clamp(alpha, 0.0, 1.0);
  media::Bitmap drawn = *source;
  // Every fourth byte from index 3 is scaled, which treats the pixels as four bytes each with
  // alpha last.
  for (size_t i = 3; i < drawn.pixels.size(); i += 4)
    drawn.pixels[i] = static_cast<uint8_t>(std::lround(drawn.pixels[i] * a));
  return ui::Image::imageWithBitmap(std::move(drawn));
}

void MapViewController::panAction(const rt::Id& sender) {
  auto gesture = ns::as<ui::GestureRecognizer>(sender);
  if (gesture && gesture->state() == ui::GestureRecognizerState::Began && shelterView_) shelterView_->setHidden(true);
}

RT_DEFINE_CLASS(MapViewController, [](rt::ClassBuilder<MapViewController>& b) {
  using M = MapViewController;
  auto note = [](const rt::Id& n) { return ns::as<ns::Notification>(n); };
  auto field = [](const rt::Id& f) { return ns::as<ui::TextField>(f); };
  b.method("singleTapMap", &M::singleTapMap);
  b.method("panMap", &M::panMap);
  b.method("aa", [](M&) {});
  b.method("locationAction", &M::locationAction);
  // The sender is ignored; the edit button's tap toggles the panel.
  b.method("dianji:", [](M& c, rt::Id) { c.showAnimation(); });
  b.method("showAnimation", &M::showAnimation);
  b.method("hiddenMyView", &M::hiddenMyView);
  b.method("backAction", [](M& c) { c.backAction(); });
  b.method("closeAction", [](M& c) { c.closeAction(); });
  b.method("sureAction:", [](M& c, rt::Id sender) { c.sureAction(sender); });
  b.method("keyboardWillShow:", [note](M& c, rt::Id n) { c.keyboardWillShow(note(n)); });
  b.method("keyboardWillHide:", [note](M& c, rt::Id n) { c.keyboardWillHide(note(n)); });
  b.method("textFieldDidChange:", [field](M& c, rt::Id f) { c.textFieldDidChange(field(f)); });
  b.method("textFieldDidBeginEditing:", [field](M& c, rt::Id f) { c.textFieldDidBeginEditing(field(f)); });
  // Every change to a field's text is allowed.
  b.method("textField:shouldChangeCharactersInRange:replacementString:",
           [](M&, rt::Id, rt::Range, rt::Id) { return true; });
  b.method("numberOfSectionsInTableView:", [](M&, rt::Id) { return int64_t{1}; });
  // The list has one section, and its row count is the controller's numberOfRows_.
  b.method("tableView:numberOfRowsInSection:", [](M& c, rt::Id, int64_t) { return c.numberOfRows(); });
  b.method("tableView:cellForRowAtIndexPath:", [](M& c, rt::Id, rt::Ref<ui::IndexPath> path) -> rt::Id {
    return c.tableView_cellForRowAtIndexPath(path);
  });
  b.method("tableView:didSelectRowAtIndexPath:",
           [](M& c, rt::Id, rt::Ref<ui::IndexPath> path) { c.tableView_didSelectRowAtIndexPath(path); });
  // The argument is read through ns::describe, so a non-text value is checked by its description.
  b.classMethod("checkTelNumber:", [](rt::Id text) { return MapViewController::checkTelNumber(ns::describe(text)); });
  b.classMethod("changeAlphaOfImageWith:withImage:", [](double alpha, rt::Ref<ui::Image> image) -> rt::Id {
    return MapViewController::changeAlphaOfImageWith(alpha, image);
  });
  b.method("panAction:", [](M& c, rt::Id sender) { c.panAction(sender); });
  // The suggestion list's scroll view asks its delegate; nothing to do.
  b.method("scrollViewWillBeginDragging:", [](M&, rt::Id) {});
  // These members are registered by name, so they can be reached through the runtime.
  b.property("scaleView", &M::scaleView_);
  b.property("tableView", &M::tableView_);
  b.property("serarchView", &M::serarchView_);
  b.property("shelterView", &M::shelterView_);
  b.ivar("animationPoint", &M::animationPoint_);
})
