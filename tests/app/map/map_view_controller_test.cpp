// The map address picker on a window with fake map services: its set-up,
// the location and region rule, the keyword search and its suggestions,
// the choice of a suggestion, the position button, the search bar's
// buttons and the hand-over of the confirmed address (its checks are in
// picker_panel_test.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/map/StorageCommon.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/gesture.h"
#include "platform/ui/layer.h"
#include "tests/app/map/picker_support.h"

namespace {

using namespace pickertest;
using ::testing::ElementsAre;
using kits::SearchKind;

// Read once from the main screen; the frames below are written against its size, so they hold for
// whatever size it has.
const rt::Size kScreen = ui::Screen::main()->bounds().size;
const double W = kScreen.width, H = kScreen.height;

TEST_F(PickerTest, SetUpLaysOutTheScreenAndOpensThePanel) {
  open(kAddInfo);
  auto root = picker->view();
  std::vector<rt::Ref<ui::View>> order = {picker->mapView(),   picker->addressTableView(), picker->searchView(),
                                          picker->myView(),    picker->positionButton(),   picker->eidtButton()};
  // Checked exactly, in order: the map first and the two buttons last.
  EXPECT_EQ(root->subviews(), order);
  EXPECT_EQ(root->backgroundColor(), ui::Color::white());
  // 10 points of margin each side: the search bar at y 30, 48 high, and the list starting right
  // below it at 78 (30 + 48), H − 88 high so it ends 10 above the bottom.
  EXPECT_EQ(picker->searchView()->frame(), (rt::Rect{{10, 30}, {W - 20, 48}}));
  EXPECT_EQ(picker->addressTableView()->frame(), (rt::Rect{{10, 78}, {W - 20, H - 88}}));
  EXPECT_EQ(picker->myView()->frame(), (rt::Rect{{10, H - 300}, {W - 20, 300}}));
  // The position button sits 55 from the right and 122 from the bottom, above the edit button,
  // whose top is at H − 72.
  EXPECT_EQ(picker->positionButton()->frame(), (rt::Rect{{W - 55, H - 122}, {36, 36}}));
  EXPECT_EQ(picker->eidtButton()->frame(), (rt::Rect{{W - 60, H - 72}, {48, 48}}));

  auto map = picker->mapView();
  EXPECT_EQ(map->frame(), root->bounds());
  EXPECT_FALSE(map->showsCompass());
  EXPECT_FALSE(map->showsScale());
  EXPECT_EQ(map->zoomLevel(), MapViewController::kStreetZoomLevel);
  EXPECT_EQ(map->userTrackingMode(), kits::UserTrackingMode::Follow);
  EXPECT_TRUE(map->showsUserLocation());
  EXPECT_TRUE(location().isUpdating());
  EXPECT_FALSE(map->isZoomEnabled());  // adding: no zooming before the first fix
  EXPECT_EQ(map->backgroundColor(), ui::Color::white());
  // The pin is 38 by 51; W / 2 − 19 centres it across (19 is half of 38), and its top is 45 above
  // the screen's middle.
  EXPECT_EQ(picker->imageView()->frame(), (rt::Rect{{W / 2 - 19, H / 2 - 45}, {38, 51}}));
  EXPECT_EQ(picker->imageView()->imageName(), "location2");
  EXPECT_EQ(picker->imageView()->superview(), map);

  // The shelter covers the whole screen on the map's layer, black at 0.3 opacity; its position is
  // the centre because its bounds start at the origin.
  auto shelter = picker->sheltLayer();
  EXPECT_EQ(shelter->superlayer(), map->layer());
  EXPECT_EQ(shelter->bounds(), (rt::Rect{{0, 0}, {W, H}}));
  EXPECT_EQ(shelter->position(), (rt::Point{W / 2, H / 2}));
  EXPECT_EQ(shelter->backgroundColor(), ui::Color::black());
  EXPECT_FLOAT_EQ(shelter->opacity(), 0.3F);

  auto list = picker->addressTableView();
  EXPECT_TRUE(list->isHidden());
  EXPECT_FALSE(list->bounces());
  EXPECT_EQ(list->layer()->cornerRadius(), 3);

  // The buttons: white, round, a soft shadow and their icon.
  const std::tuple<rt::Ref<ui::Button>, double, const char*, rt::Rect> buttons[] = {
      {picker->positionButton(), 18, "icon-locate.png", rt::Rect{{10, 10}, {16, 16}}},
      {picker->eidtButton(), 24, "icon-edite", rt::Rect{{10, 10}, {28, 28}}}};
  // Each corner radius is half the button's side (18 of 36, 24 of 48), and each icon is centred
  // with 10 on each side: 10 + 16 + 10 = 36 and 10 + 28 + 10 = 48.
  for (const auto& [button, radius, image, iconFrame] : buttons) {
    EXPECT_EQ(button->backgroundColor(), ui::Color::white());
    EXPECT_EQ(button->layer()->cornerRadius(), radius);
    EXPECT_FLOAT_EQ(button->layer()->shadowOpacity(), 0.5F);
    EXPECT_EQ(button->layer()->shadowRadius(), 3);
    EXPECT_EQ(button->layer()->shadowOffset(), (rt::Size{1, 1}));
    ASSERT_EQ(button->subviews().size(), 1u);
    auto icon = rt::cast<ui::ImageView>(button->subviews()[0]);
    EXPECT_EQ(icon->imageName(), image);
    EXPECT_EQ(icon->frame(), iconFrame);
  }

  // Set-up opens the panel: visible, the buttons shrunk away.
  EXPECT_EQ(picker->myView()->alpha(), 1);
  EXPECT_TRUE(ui::AffineTransformIsIdentity(picker->myView()->transform()));
  EXPECT_EQ(picker->eidtButton()->transform(), MapViewController::kEditButtonShrunk);
  EXPECT_EQ(picker->positionButton()->transform(), MapViewController::kPositionButtonShrunk);
  EXPECT_TRUE(nav->isNavigationBarHidden());
  // The trace tells the opening first, then what the screen does.
  auto lines = trace.lines();
  // A line's index, or lines.size() when it is absent, so the last check proves the panel line is
  // there at all.
  auto at = [&](const char* line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
  EXPECT_LT(at("picker opened to add an address"), at("picker panel opened"));
  EXPECT_LT(at("picker panel opened"), static_cast<ptrdiff_t>(lines.size()));
}

TEST_F(PickerTest, InsideTheRegionTheUsersAddressIsShownStoredAndSent) {
  // An older neighborhood in storage, which the address found below must replace.
  ns::UserDefaults::standard()->setObject(ns::str("旧的"), StorageCommon::kNeighborhoodKey);
  open(kAddInfo);
  // Adding: the location flag stays 0 until the first fix, which sets the coordinate, turns the
  // flag and zooming on and asks a reverse geocode at the fix.
  EXPECT_EQ(picker->canLocationFlag(), 0);
  ASSERT_TRUE(location().deliver(kUser));
  EXPECT_EQ(picker->coordinatess(), kUser);
  EXPECT_EQ(picker->canLocationFlag(), 1);
  EXPECT_TRUE(picker->mapView()->isZoomEnabled());
  auto asked = screenSearch().request<kits::ReGeocodeSearchRequest>(latest(SearchKind::ReverseGeocode));
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->location, kUser);

  // A city-level municipality: the region's name is in the province only.
  ASSERT_TRUE(screenSearch().answer(latest(SearchKind::ReverseGeocode),
                                    reGeocode(component("上海市", std::nullopt, "人民广场街道", std::nullopt))));
  EXPECT_EQ(searchField()->text(), "人民广场街道");  // a missing part is left out
  EXPECT_FALSE(picker->positionButton()->isHidden());
  EXPECT_EQ(picker->outRegionChoose(), 0);
  EXPECT_TRUE(trace.contains("picker finds the user inside the region"));
  // Adding: the stored parts are this address's, the old ones gone.
  EXPECT_EQ(StorageCommon::getString(), "上海市黄浦区人民广场街道");
  // Inside the region the region's city is never geocoded.
  EXPECT_EQ(requestsOf(SearchKind::Geocode), 0u);

  // Confirmed as it is, the user's own position goes.
  fillAndConfirm();
  // One store call, for a new address rather than an update.
  ASSERT_EQ(store->calls.size(), 1u);
  const auto& call = store->calls[0];
  EXPECT_FALSE(call.update);
  // Longitude first, then latitude, six decimals each, separated by a comma.
  EXPECT_EQ(call.address.lngLat, "121.473700,31.230400");
  EXPECT_EQ(call.address.landMarks, "人民广场街道");
  EXPECT_EQ(call.address.address, "2号楼301");
  EXPECT_EQ(call.address.mobile, "13812345678");
  EXPECT_EQ(call.address.linkMan, "王先生");
  EXPECT_EQ(call.address.cityId, 21);
  EXPECT_EQ(call.address.isDefault, 0);
  EXPECT_EQ(call.webView, webView);
  // The call carries the web view and arguments the picker was opened with, so the answer goes
  // back to whoever asked.
  EXPECT_EQ(call.args, picker->argList);
}

TEST_F(PickerTest, OutsideTheRegionTheMapShowsTheRegionsCity) {
  // Outside the region the user's mark and the position button are hidden, and the region's city
  // is geocoded by its name, sent as address and as city.
  open(kAddInfo);
  locate(kUser, component("浙江省", "杭州市"));
  EXPECT_TRUE(picker->positionButton()->isHidden());
  EXPECT_FALSE(picker->mapView()->showsUserLocation());
  EXPECT_EQ(picker->outRegionChoose(), 1);
  EXPECT_TRUE(trace.contains("picker finds the user outside the region"));
  auto asked = screenSearch().request<kits::GeocodeSearchRequest>(latest(SearchKind::Geocode));
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->address, "上海");
  EXPECT_EQ(asked->city, "上海");

  // Hidden first, to show that the geocode answer makes the pin visible again.
  picker->imageView()->setHidden(true);
  ASSERT_TRUE(screenSearch().answer(latest(SearchKind::Geocode), geocode({31.2317, 121.4726})));
  // The geocode answer centres the map at city zoom, sets the picker's coordinate and
  // reverse-geocodes that point.
  EXPECT_EQ(picker->mapView()->zoomLevel(), MapViewController::kCityZoomLevel);
  EXPECT_EQ(picker->mapView()->centerCoordinate(), (Coordinate{31.2317, 121.4726}));
  EXPECT_EQ(picker->coordinatess(), (Coordinate{31.2317, 121.4726}));
  EXPECT_FALSE(picker->imageView()->isHidden());
  auto there = screenSearch().request<kits::ReGeocodeSearchRequest>(latest(SearchKind::ReverseGeocode));
  EXPECT_EQ(there->location, (Coordinate{31.2317, 121.4726}));
  ASSERT_TRUE(screenSearch().answer(latest(SearchKind::ReverseGeocode),
                                    reGeocode(component("上海市", "上海市", "南京东路街道", "外滩"))));
  EXPECT_EQ(searchField()->text(), "南京东路街道外滩");
  // While adding, the answer's parts are stored too, outside the region as well.
  EXPECT_EQ(ns::UserDefaults::standard()->stringForKey(StorageCommon::kTownshipKey)->utf8(), "南京东路街道");
}

// The region name is matched against the province or the city; a missing part counts as inside
// even when the other differs, while empty parts or an empty or missing region name count as
// outside.
TEST_F(PickerTest, TheRegionTestTakesTheProvinceOrTheCityAMissingOneAsInsideAndNothingEmpty) {
  struct Case {
    const char* name;
    std::optional<std::string> region, province, city;
    bool inside;
  };
  const Case cases[] = {
      {"city", "杭州", "浙江省", "杭州市", true},
      {"province only", "上海", "上海市", std::nullopt, true},
      {"elsewhere", "上海", "浙江省", "杭州市", false},
      {"no province or city", "上海", std::nullopt, std::nullopt, true},
      {"no city, another province", "上海", "浙江省", std::nullopt, true},
      {"no province, another city", "上海", std::nullopt, "杭州市", true},
      {"empty province and city", "上海", "", "", false},
      {"empty region name", "", "上海市", "上海市", false},
      {"no region name", std::nullopt, "上海市", "上海市", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MapViewController::isContainsCityName(c.region, c.province, c.city), c.inside) << c.name;
}

TEST_F(PickerTest, EditModeOpensOnTheStoredAddressAndNeverLooksForTheCity) {
  // Edit mode opens on the stored address: its name in the field, the map centred on its point
  // with one annotation there, and zooming on from the start.
  open(kEditInfo, 1);
  auto map = picker->mapView();
  EXPECT_EQ(searchField()->text(), "人民广场");
  EXPECT_EQ(map->centerCoordinate(), (Coordinate{31.228, 121.475}));
  ASSERT_EQ(map->annotations().size(), 1u);
  EXPECT_EQ(map->annotations()[0]->coordinate(), (Coordinate{31.228, 121.475}));
  EXPECT_TRUE(map->isZoomEnabled());  // only adding waits for the first fix
  // The panel shows the stored contact, a number as its digits.
  EXPECT_EQ(doorField()->text(), "2号楼301");
  EXPECT_EQ(mobileField()->text(), "13812345678");
  EXPECT_EQ(contactField()->text(), "王先生");

  // In edit mode a fix outside the region updates the coordinate and the outside flag but asks no
  // geocode and leaves the field's text.
  locate(kUser, component("浙江省", "杭州市"));
  EXPECT_EQ(picker->coordinatess(), kUser);
  EXPECT_EQ(picker->outRegionChoose(), 1);
  EXPECT_EQ(requestsOf(SearchKind::Geocode), 0u);
  EXPECT_EQ(searchField()->text(), "人民广场");
  // Editing keeps the stored parts as they were.
  EXPECT_EQ(StorageCommon::getString(), "");
}

// ---------------------------------------------------------------------------
// Search and suggestions

TEST_F(PickerTest, EveryEditOfTheSearchResetsThePositionAndSearchesOnTheNextTurn) {
  open(kAddInfo);
  locate(kUser, component("上海市", "上海市"));
  // Typing resets the coordinate to 0,0 at once, but the keyword search is only queued until
  // drain().
  ASSERT_TRUE(ui::typeIntoView(searchField(), "人民"));
  EXPECT_EQ(picker->coordinatess(), (Coordinate{0, 0}));
  EXPECT_EQ(requestsOf(SearchKind::Keywords), 0u);  // queued, not sent inside the edit
  drain();
  ASSERT_EQ(requestsOf(SearchKind::Keywords), 1u);
  auto asked = screenSearch().request<kits::POIKeywordsSearchRequest>(latest(SearchKind::Keywords));
  EXPECT_EQ(asked->keywords, "人民");
  // The city sent is the region's name, as the region geocode sends it, not the located city.
  EXPECT_EQ(asked->city, "上海");

  ASSERT_TRUE(screenSearch().answer(latest(SearchKind::Keywords),
                                    places({{"人民广场", "上海市", "黄浦区", kPlace}, {"人民公园", "上海市", "黄浦区", kUser}})));
  auto list = picker->addressTableView();
  EXPECT_FALSE(list->isHidden());
  EXPECT_EQ(picker->numberOfRows(), 2);
  ASSERT_EQ(list->visibleCells().size(), 2u);
  auto label = rt::cast<AddressTableViewCell>(list->visibleCells()[0])->addressLable.lock();
  ASSERT_TRUE(label);
  // The label reads the name, a space, then province and district.
  EXPECT_EQ(label->text(), "人民广场 上海市黄浦区");
  using Run = ui::AttributedString::Run;
  // The name's four characters are black; the remaining seven (the space plus province and
  // district) keep the default colour, 4 + 7 = 11 in all.
  EXPECT_THAT(label->attributedText()->runs(), ElementsAre(Run{{0, 4}, ui::Color::black()}, Run{{4, 7}, std::nullopt}));
  EXPECT_TRUE(trace.contains("picker suggestions shown (2)"));

  // An emptied field resets the position but sends nothing and keeps the list.
  ASSERT_TRUE(ui::typeIntoView(searchField(), ""));
  drain();
  // An emptied field sends no search, so the count stays at one.
  EXPECT_EQ(requestsOf(SearchKind::Keywords), 1u);
  EXPECT_EQ(picker->numberOfRows(), 2);
  EXPECT_FALSE(list->isHidden());
}

// Outside the region the map is at city zoom; a choice goes back to street zoom, centres on the
// place, hides the user's mark and draws a circle of radius 100 there.
TEST_F(PickerTest, ChoosingASuggestionPlacesItAndOpensThePanel) {
  open(kAddInfo);
  locate(kUser, component("浙江省", "杭州市"));  // outside: the zoom goes back to the street
  ASSERT_TRUE(screenSearch().answer(latest(SearchKind::Geocode), geocode({31.2317, 121.4726})));
  search("人民", {{"人民广场", "上海市", "黄浦区", kPlace}});
  drain();  // the search field's keyboard closed the panel
  EXPECT_EQ(picker->myView()->alpha(), 0);
  EXPECT_EQ(picker->mapView()->zoomLevel(), MapViewController::kCityZoomLevel);

  choose(0);
  auto map = picker->mapView();
  EXPECT_TRUE(picker->isDidSelect());
  EXPECT_EQ(picker->coordinatess(), kPlace);
  EXPECT_EQ(map->zoomLevel(), MapViewController::kStreetZoomLevel);
  EXPECT_EQ(map->centerCoordinate(), kPlace);
  EXPECT_FALSE(map->showsUserLocation());
  ASSERT_EQ(map->overlays().size(), 1u);
  auto circle = rt::cast<kits::Circle>(map->overlays()[0]);
  ASSERT_TRUE(circle);
  EXPECT_EQ(circle->coordinate(), kPlace);
  EXPECT_EQ(circle->radius(), 100);
  EXPECT_TRUE(picker->addressTableView()->isHidden());
  EXPECT_EQ(picker->numberOfRows(), 0);
  // A choice also ends editing: no view is left as first responder.
  EXPECT_FALSE(ui::View::firstResponder());
  EXPECT_EQ(picker->myView()->alpha(), 1);
  EXPECT_EQ(searchField()->text(), "人民广场");

  // While a choice stands, editing the search does not search.
  size_t searches = requestsOf(SearchKind::Keywords);
  // An edit made by setting the text and calling the change handler; with isDidSelect still set it
  // sends nothing.
  searchField()->setText("人民广场2");
  picker->textFieldDidChange(searchField());
  drain();
  EXPECT_EQ(requestsOf(SearchKind::Keywords), searches);
  // Tapping into a field ends the choice: the next edit searches again.
  ASSERT_TRUE(ui::tapView(searchField()));
  EXPECT_FALSE(picker->isDidSelect());
  ASSERT_TRUE(ui::typeIntoView(searchField(), "人民公园"));
  drain();
  EXPECT_EQ(requestsOf(SearchKind::Keywords), searches + 1);
}

// Inside the region a choice keeps the zoom the user set, unlike the outside case above.
TEST_F(PickerTest, InsideTheRegionAChoiceKeepsTheZoom) {
  open(kAddInfo);
  locate(kUser, component("上海市", "上海市"));
  picker->mapView()->setZoomLevel(15, false);
  search("人民", {{"人民广场", "上海市", "黄浦区", kPlace}});
  choose(0);
  EXPECT_EQ(picker->mapView()->zoomLevel(), 15);
}

// With no fix the button asks nothing. After one it clears the choice's circle and annotations,
// shows the user's mark, centres on the fix, puts the stored text at once and then the
// reverse-geocode answer's.
TEST_F(PickerTest, ThePositionButtonShowsTheStoredAddressAtOnceThenTheOneFound) {
  open(kAddInfo);
  EXPECT_TRUE(ui::tapView(picker->positionButton()));
  EXPECT_EQ(requestsOf(SearchKind::ReverseGeocode), 0u);  // no fix yet: the button does nothing
  EXPECT_EQ(searchField()->text(), "");

  locate(kUser, component("上海市", "上海市", "人民广场街道", "南京东路"));
  search("人民", {{"人民广场", "上海市", "黄浦区", kPlace}});
  choose(0);
  picker->mapView()->addAnnotation(std::make_shared<kits::PointAnnotation>(kPlace));
  picker->locationAction();
  auto map = picker->mapView();
  EXPECT_TRUE(map->overlays().empty());
  EXPECT_TRUE(map->annotations().empty());
  EXPECT_TRUE(map->showsUserLocation());
  EXPECT_EQ(picker->coordinatess(), kUser);
  EXPECT_EQ(map->centerCoordinate(), kUser);
  EXPECT_EQ(searchField()->text(), "上海市上海市黄浦区人民广场街道南京东路");  // StorageCommon getString
  ASSERT_TRUE(screenSearch().answer(latest(SearchKind::ReverseGeocode),
                                    reGeocode(component("上海市", "上海市", "南京东路街道", "外滩"))));
  EXPECT_EQ(searchField()->text(), "南京东路街道外滩");
}

// The close button undoes a search: choice flag, coordinate, rows, list and text all reset.
TEST_F(PickerTest, TheCloseButtonResetsTheSearchAndTheBackButtonLeavesWithoutAnAnswer) {
  open(kAddInfo);
  locate(kUser, component("上海市", "上海市"));
  search("人民", {{"人民广场", "上海市", "黄浦区", kPlace}});
  ASSERT_TRUE(ui::tapView(picker->searchView()->closeButton.lock()));
  EXPECT_FALSE(picker->isDidSelect());
  EXPECT_EQ(picker->coordinatess(), (Coordinate{0, 0}));
  EXPECT_EQ(picker->numberOfRows(), 0);
  EXPECT_TRUE(picker->addressTableView()->isHidden());
  EXPECT_TRUE(picker->addressTableView()->visibleCells().empty());
  EXPECT_EQ(searchField()->text(), "");

  // The toolbar is shown first so that leaving can be seen to hide it.
  nav->setToolbarHidden(false, false);
  // Only a weak pointer is kept, so the picker lives on the navigation stack alone.
  std::weak_ptr<MapViewController> weak = picker;
  picker.reset();
  ASSERT_TRUE(ui::tapView(weak.lock()->searchView()->backButton.lock()));
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_TRUE(nav->isToolbarHidden());
  EXPECT_TRUE(nav->lastTransition().animated);
  EXPECT_TRUE(store->calls.empty());
  // After drain nothing deferred holds the picker any longer.
  drain();
  // Gone for good: nothing the picker left behind keeps it or calls it.
  EXPECT_TRUE(weak.expired());
  // Posted once the picker is gone, with none of its observers left to receive them.
  ns::NotificationCenter::defaultCenter()->postNotificationName(kPanMapNotification);
  ns::NotificationCenter::defaultCenter()->postNotificationName(MapViewController::kSingleTapMapNotification);
  EXPECT_FALSE(location().deliver(kUser));  // the map's location client stopped with it
}

// The members the screen declares without using: only the shelter view is
// made, black, hidden and off screen; a pan that has not begun leaves it.
TEST_F(PickerTest, TheUnusedMembersAreDeclaredAndOnlyTheShelterViewIsMade) {
  open(kAddInfo);
  auto shelter = picker->shelterView();
  ASSERT_TRUE(shelter);
  EXPECT_EQ(shelter->backgroundColor(), ui::Color::black());
  EXPECT_TRUE(shelter->isHidden());
  EXPECT_FALSE(shelter->superview());
  EXPECT_FALSE(picker->scaleView());
  EXPECT_FALSE(picker->tableView());
  EXPECT_FALSE(picker->serarchView());
  EXPECT_EQ(picker->animationPoint(), (rt::Point{0, 0}));
  for (const char* name : {"scaleView", "tableView", "serarchView", "shelterView"})
    EXPECT_TRUE(MapViewController::classObject().findProperty(name)) << name;

  shelter->setHidden(false);
  // A recognizer that never began; panAction: with it, and with nil, leaves the shelter shown as
  // it was.
  auto tap = ui::TapGestureRecognizer::make(nullptr, "aa");
  rt::send(rt::Id(picker), "panAction:", {rt::Value(rt::Id(tap))});  // possible, not begun
  rt::send(rt::Id(picker), "panAction:", {rt::Value(rt::Id())});
  EXPECT_FALSE(shelter->isHidden());

  // A drag of the suggestion list is answered and changes nothing.
  auto list = picker->addressTableView();
  ASSERT_TRUE(picker->respondsToSelector("scrollViewWillBeginDragging:"));
  // States taken before the drag message and compared after it.
  const bool listHidden = list->isHidden();
  const bool panelHidden = picker->myView()->isHidden();
  rt::send(rt::Id(picker), "scrollViewWillBeginDragging:", {rt::Value(rt::Id(list))});
  EXPECT_EQ(list->isHidden(), listHidden);
  EXPECT_EQ(picker->myView()->isHidden(), panelHidden);
  EXPECT_FALSE(shelter->isHidden());
}

// A class method reached by message: it returns a new image of the same size whose fourth byte of
// each pixel is scaled by the alpha, kept within 0 to 1, while the first three bytes and the
// source stay as they were.
TEST(PickerImageAlpha, ACopyDrawnAtTheAlphaKeepsTheColoursAndTheOriginal) {
  media::Bitmap bitmap{2, 1, {10, 20, 30, 255, 40, 50, 60, 101}};
  auto image = ui::Image::imageWithBitmap(bitmap);
  auto drawn = [&](double alpha, const rt::Ref<ui::Image>& from) {
    return ns::as<ui::Image>(std::get<rt::Id>(rt::send(MapViewController::classObject().self(),
                                                       "changeAlphaOfImageWith:withImage:",
                                                       {rt::Value(alpha), rt::Value(rt::Id(from))})));
  };
  struct Case {
    double alpha;
    std::vector<uint8_t> pixels;
  };
  // 255 × 0.5 = 127.5 gives 128 and 101 × 0.5 = 50.5 gives 51, halves going up; 2 acts as 1 and −1
  // as 0.
  const Case cases[] = {
      {0.5, {10, 20, 30, 128, 40, 50, 60, 51}},
      {1, {10, 20, 30, 255, 40, 50, 60, 101}},
      {0, {10, 20, 30, 0, 40, 50, 60, 0}},
      {2, {10, 20, 30, 255, 40, 50, 60, 101}},  // beyond 1: as 1
      {-1, {10, 20, 30, 0, 40, 50, 60, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alpha);
    auto copy = drawn(c.alpha, image);
    ASSERT_TRUE(copy);
    EXPECT_NE(copy, image);
    EXPECT_EQ(copy->size(), image->size());
    EXPECT_EQ(copy->bitmap()->pixels, c.pixels);
  }
  // None of the five draws touched the source bitmap.
  EXPECT_EQ(image->bitmap()->pixels, bitmap.pixels);
  // An image known only by its name has nothing to draw.
  EXPECT_FALSE(drawn(0.5, ui::Image::imageNamed("location2")));
  // A null image gives null too.
  EXPECT_FALSE(drawn(0.5, nullptr));
}

}  // namespace
