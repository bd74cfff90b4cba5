// The address location model over a map view and fake search clients: the
// pending closure of each kind of question, the search requests' fields,
// the map's styling, the user's moves with the re-geocode written into a
// fake picker, and the address parts kept in the user defaults.
#include <gtest/gtest.h>

#include "app/map/AddressLocation.h"
#include "app/map/StorageCommon.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"
#include "tests/support/fake_kits.h"
#include "tests/app/payment/app_test_support.h"

namespace {

using kits::Coordinate;

// Stands in for the picker the model writes to, keeping the pin, the text field, the coordinate
// and the drag flag in plain fields, so each test can read back what a re-geocode answer wrote.
class FakePicker : public AddressPicker {
 public:
  // Every drag copies this frame: EveryDragClearsTheMapAndLaysAnotherPinOverIt expects each image
  // view laid over the map to have this same frame.
  rt::Ref<ui::ImageView> pin = std::make_shared<ui::ImageView>(rt::Rect{{168.5, 288.5}, {38, 51}});
  rt::Ref<ui::TextField> field = std::make_shared<ui::TextField>();
  Coordinate coordinate;
  // Starts at 0; the tests expect 1 once a drag's re-geocode answer reaches the picker, and 0
  // while only stale answers have come.
  int32_t drag = 0;

  rt::Ref<ui::ImageView> imageView() const override { return pin; }
  rt::Ref<ui::TextField> inputTestField() const override { return field; }
  Coordinate coordinatess() const override { return coordinate; }
  void setCoordinatess(Coordinate c) override { coordinate = c; }
  int32_t dragFlag() const override { return drag; }
  void setDragFlag(int32_t flag) override { drag = flag; }
};

// Builds a reverse-geocode answer in one fixed province and city; the street number object is made
// only when a street or a number is given, so address("x") has none and the model must cope
// without it.
rt::Ref<kits::ReGeocodeSearchResponse> address(std::optional<std::string> township,
                                               std::optional<std::string> neighborhood = std::nullopt,
                                               std::optional<std::string> street = std::nullopt,
                                               std::optional<std::string> number = std::nullopt) {
  auto response = std::make_shared<kits::ReGeocodeSearchResponse>();
  response->regeocode = std::make_shared<kits::ReGeocode>();
  auto c = std::make_shared<kits::AddressComponent>();
  c->province = "上海市";
  c->city = "上海市";
  c->township = std::move(township);
  c->neighborhood = std::move(neighborhood);
  if (street || number) {
    c->streetNumber = std::make_shared<kits::StreetNumber>();
    c->streetNumber->street = std::move(street);
    c->streetNumber->number = std::move(number);
  }
  response->regeocode->addressComponent = c;
  return response;
}

// A place-search answer whose count equals the number of names, so places({}) is an answer holding
// zero places rather than no answer at all.
rt::Ref<kits::POISearchResponse> places(std::vector<std::string> names) {
  auto response = std::make_shared<kits::POISearchResponse>();
  for (auto& name : names) {
    auto poi = std::make_shared<kits::POI>();
    poi->name = std::move(name);
    response->pois.push_back(poi);
  }
  response->count = static_cast<int64_t>(response->pois.size());
  return response;
}

// n geocodes whose latitudes step by one from 39.9, so geocodes(2) holds two distinct points and a
// count of 2, which the first geocode closure reports.
rt::Ref<kits::GeocodeSearchResponse> geocodes(size_t n) {
  auto response = std::make_shared<kits::GeocodeSearchResponse>();
  for (size_t i = 0; i < n; ++i) {
    auto g = std::make_shared<kits::Geocode>();
    g->location = {39.9 + static_cast<double>(i), 116.4};
    response->geocodes.push_back(g);
  }
  response->count = static_cast<int64_t>(n);
  return response;
}

// Each test gets fake kits, a fresh model set as the picker's map delegate, and two search
// clients: one made here for the picker's own questions, and the one the model made for itself,
// through which drag re-geocodes go.
class AddressLocationTest : public testing::Test {
 protected:
  void SetUp() override {
    // Installed before the model is made, so the client the model makes comes first among the fake
    // map's search clients and the one made below comes after it.
    fakes = kits::FakeKits::install();
    model = AddressLocation::make();
    model->mapVC = picker;
    map = kits::MapView::make(rt::Rect{{0, 0}, {375, 667}});
    // Makes the model receive the map's delegate calls; the pans, zooms and fixes in the tests
    // reach the model only through this.
    map->setDelegate(model);
    map->setShowsUserLocation(true);
    // The picker's own search client, whose delegate is the model too.
    search = std::static_pointer_cast<kits::FakeSearchClient>(fakes.map->makeSearchClient());
    search->setDelegate(model);
    // Index 0 is the model's own client, made inside make() before the picker's client above.
    own = fakes.map->searchClients.at(0);
  }
  // Puts the shared kits back to the simulated ones, so the fakes from SetUp do not carry into
  // later tests.
  void TearDown() override { kits::Kits::shared().useSimulated(); }

  // The first location client the fake map made; tests deliver fixes through it as the map would.
  kits::FakeLocationClient& mapLocation() { return *fakes.map->locationClients.at(0); }
  // Names of the image views laid over the map.
  std::vector<std::string> imagesOverMap() const {
    // Keeps only the image views among the map's subviews, giving their image names in subview
    // order.
    std::vector<std::string> names;
    for (const auto& v : map->subviews())
      if (auto image = rt::cast<ui::ImageView>(v)) names.push_back(image->imageName());
    return names;
  }

  apptest::TempHome home;
  kits::FakeKits fakes;
  std::shared_ptr<FakePicker> picker = std::make_shared<FakePicker>();
  rt::Ref<AddressLocation> model;
  rt::Ref<kits::MapView> map;
  rt::Ref<kits::FakeSearchClient> search;  // the picker's
  rt::Ref<kits::FakeSearchClient> own;     // the model's amapSearch
};

TEST_F(AddressLocationTest, MakesItsOwnSearchClientAndIsItsDelegate) {
  // The drag tests below watch own, so it must be the model's client and have the model as its
  // delegate.
  EXPECT_EQ(model->amapSearch(), own);
  EXPECT_EQ(own->delegate().get(), static_cast<kits::SearchDelegate*>(model.get()));
}

// ---------------------------------------------------------------------------
// User location

TEST_F(AddressLocationTest, UserLocationTheFirstRequestWinsAndOnlyARealFixAnswersIt) {
  std::vector<std::string> heard;
  // This fix comes while nothing is pending: it answers nothing and is not kept, so the request
  // made after it waits for a new fix.
  ASSERT_TRUE(mapLocation().deliver({31.0, 121.0}));  // a fix before anyone asks
  model->getCurrentLocationWithMapView(map, [&](double lat, double lng) {
    heard.push_back("first " + ns::shortestDecimal(lat) + "," + ns::shortestDecimal(lng));
  });
  // A second request while the first is pending does not replace it: only "first" is ever heard.
  model->getCurrentLocationWithMapView(map, [&](double, double) { heard.push_back("second"); });
  // A report of the heading only keeps the request for the fix that follows.
  map->reportUserLocation(map->userLocation()->location(), false);
  // Reporting the same location again, with no new fix, calls nothing and keeps positionBlock set.
  EXPECT_TRUE(heard.empty());
  EXPECT_TRUE(model->positionBlock);
  // The first real fix answers the first closure and clears it, so the fix that follows finds
  // nothing to call.
  ASSERT_TRUE(mapLocation().deliver({31.23, 121.47}));
  ASSERT_TRUE(mapLocation().deliver({31.24, 121.48}));
  EXPECT_EQ(heard, (std::vector<std::string>{"first 31.23,121.47"}));
  EXPECT_FALSE(model->positionBlock);
}

// ---------------------------------------------------------------------------
// Reverse geocode

TEST_F(AddressLocationTest, ReverseGeocodeAsksWithoutTheExtendedAnswerAndAnEmptyAnswerClears) {
  int called = 0;
  // Asked with no map view: the request carries the coordinate and asks for no extended answer.
  model->getSearchObjectWithMapView(nullptr, search, {31.23, 121.47}, [&](const auto&) { ++called; });
  auto request = search->request<kits::ReGeocodeSearchRequest>(0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->location, (Coordinate{31.23, 121.47}));
  EXPECT_FALSE(request->requireExtension);
  // No result: cleared without a call; a second answer finds nothing.
  ASSERT_TRUE(search->answer(0, std::make_shared<kits::ReGeocodeSearchResponse>()));
  // An answer without a regeocode clears searchBlock without calling it, so the real answer that
  // follows has no closure to reach and called stays 0.
  EXPECT_FALSE(model->searchBlock);
  search->answer(0, address("外滩街道"));
  EXPECT_EQ(called, 0);
}

// The picker's client and the model's own share one reverse-geocode closure: a drag's request
// replaces the picker's, and the answer to the replaced request is dropped even though it arrives
// first.
TEST_F(AddressLocationTest, AStaleReverseGeocodeAnswerNeverReachesTheNewerRequestsClosure) {
  std::vector<std::string> heard;
  // The picker asks through its client, then a drag asks through the model's.
  model->getSearchObjectWithMapView(map, search, {31.23, 121.47},
                                    [&](const auto& c) { heard.push_back("picker " + *c->township); });
  // Moves the map as the user would, which makes the model ask its own client about the new
  // centre.
  map->panByUser({31.3, 121.5});
  ASSERT_EQ(own->requests.size(), 1u);
  // The picker's answer arrives first: its request was replaced, it is dropped.
  ASSERT_TRUE(search->answer(0, address("外滩街道")));
  EXPECT_TRUE(heard.empty());
  EXPECT_EQ(picker->drag, 0);
  // Dropping the stale answer must not clear searchBlock, since the drag's closure still waits.
  ASSERT_TRUE(model->searchBlock);
  // The drag's answer reaches the drag's closure.
  ASSERT_TRUE(own->answer(0, address("南京东路街道", "外滩", "中山东一路", "12号")));
  // The field text is township, neighborhood, street and number joined with no separator.
  EXPECT_EQ(picker->field->text(), "南京东路街道外滩中山东一路12号");
  EXPECT_EQ(picker->drag, 1);
  EXPECT_FALSE(model->searchBlock);
}

// The model must let go of the pending closure before calling it; clearing it afterwards would
// wipe the closure set inside the call, and "two" would never be heard.
TEST_F(AddressLocationTest, AClosureThatAsksAgainKeepsItsNewClosure) {
  std::vector<std::string> heard;
  model->getSearchObjectWithMapView(nullptr, search, {31, 121}, [&](const auto& c) {
    heard.push_back(*c->township);
    model->getSearchObjectWithMapView(nullptr, search, {30, 120},
                                      [&](const auto& d) { heard.push_back(*d->township); });
  });
  search->answer(0, address("one"));
  search->answer(1, address("two"));
  EXPECT_EQ(heard, (std::vector<std::string>{"one", "two"}));
}

// ---------------------------------------------------------------------------
// Keyword search

TEST_F(AddressLocationTest, KeywordSearchAsksForTenPlacesOfTheCityWithSubPlaces) {
  rt::Ref<ns::Array> heard;
  // A keyword search with a keyword and a city asks for ten places limited to that city, with
  // extensions and sub-places.
  model->getSearchInfoByTipSearchWithKey("外滩", search, std::string("上海市"), [&](const auto& a) { heard = a; });
  auto request = search->request<kits::POIKeywordsSearchRequest>(0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->keywords, "外滩");
  EXPECT_EQ(request->city, "上海市");
  EXPECT_TRUE(request->requireExtension);
  EXPECT_TRUE(request->cityLimit);
  EXPECT_TRUE(request->requireSubPOIs);
  EXPECT_EQ(request->offset, 10);

  // No places: the closure stays pending and uncalled.
  search->answer(0, places({}));
  // Zero places leave the closure uncalled and still pending, so a later answer to the same
  // request can still reach it.
  EXPECT_FALSE(heard);
  EXPECT_TRUE(model->tipAdrBlock);
  // Places: one array element, the list of places.
  search->answer(0, places({"外滩", "外滩源"}));
  ASSERT_TRUE(heard);
  // The closure receives a one-element array whose only element is the array of places, not the
  // places themselves.
  ASSERT_EQ(heard->count(), 1u);
  auto list = ns::as<ns::Array>(heard->firstObject());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->count(), 2u);
  EXPECT_EQ(rt::cast<kits::POI>(list->objectAtIndex(1))->name, "外滩源");
  EXPECT_FALSE(model->tipAdrBlock);
}

// A missing or empty city, or an empty keyword, sends no request yet still replaces the pending
// closure; so the one request sent is the older search's, and its answer reaches neither closure.
TEST_F(AddressLocationTest, KeywordSearchWithoutCityOrKeywordSendsNothingButReplacesTheClosure) {
  struct Case {
    const char* name;
    std::string key;
    std::optional<std::string> city;
  };
  const Case cases[] = {{"no city", "外滩", std::nullopt}, {"empty city", "外滩", ""}, {"empty keyword", "", "上海市"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> heard;
    // Cleared each round, so the count below is this round's alone and answer(0) always answers
    // the older search's request.
    search->requests.clear();
    model->getSearchInfoByTipSearchWithKey("外", search, std::string("上海市"),
                                           [&](const auto&) { heard.push_back("older"); });
    model->getSearchInfoByTipSearchWithKey(c.key, search, c.city, [&](const auto&) { heard.push_back("newer"); });
    EXPECT_EQ(search->requests.size(), 1u);
    EXPECT_TRUE(model->tipAdrBlock);
    // The older search's answer is dropped: it neither reaches the older
    // closure (replaced) nor the newer one (whose search was not sent).
    search->answer(0, places({"外滩"}));
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(model->tipAdrBlock);
  }
}

// Two searches sent in a row: the second replaces the first's closure, so the first's answer is
// dropped though it comes first, and only the second's answer is heard.
TEST_F(AddressLocationTest, TwoKeywordSearchesEachAnswerGoesOnlyToItsOwnRequest) {
  std::vector<std::string> heard;
  // Makes a closure that records who it is and the first place's name.
  auto record = [&](const char* who) {
    return [&heard, who](const rt::Ref<ns::Array>& a) {
      auto list = ns::as<ns::Array>(a->firstObject());
      heard.push_back(std::string(who) + " " + *rt::cast<kits::POI>(list->firstObject())->name);
    };
  };
  model->getSearchInfoByTipSearchWithKey("外", search, std::string("上海市"), record("first"));
  model->getSearchInfoByTipSearchWithKey("外滩", search, std::string("上海市"), record("second"));
  search->answer(0, places({"外国语大学"}));  // stale suggestions: dropped
  EXPECT_TRUE(heard.empty());
  search->answer(1, places({"外滩"}));
  EXPECT_EQ(heard, (std::vector<std::string>{"second 外滩"}));
}

// ---------------------------------------------------------------------------
// Geocode

TEST_F(AddressLocationTest, GeocodeAskedWhilePendingIsNotSentAndAnEmptyAnswerKeepsItPending) {
  // Geocode works otherwise than the other questions: while its closure is pending a new geocode
  // is neither sent nor takes its place, and an empty answer keeps it pending, so the later
  // two-point answer still reaches "first".
  std::vector<std::string> heard;
  model->getGeocodeSearchDone(map, search, std::string("北京市"),
                              [&](const auto& a) { heard.push_back("first " + std::to_string(a->count)); });
  model->getGeocodeSearchDone(map, search, std::string("天津市"), [&](const auto&) { heard.push_back("second"); });
  ASSERT_EQ(search->requests.size(), 1u);
  auto request = search->request<kits::GeocodeSearchRequest>(0);
  EXPECT_EQ(request->address, "北京市");
  // The one text given is sent both as address and as city.
  EXPECT_EQ(request->city, "北京市");

  search->answer(0, geocodes(0));
  EXPECT_TRUE(model->gecodeBlock);
  model->getGeocodeSearchDone(map, search, std::string("天津市"), [&](const auto&) { heard.push_back("third"); });
  // Still pending after the empty answer, so this geocode sends nothing either.
  EXPECT_EQ(search->requests.size(), 1u);

  search->answer(0, geocodes(2));
  EXPECT_EQ(heard, (std::vector<std::string>{"first 2"}));
  EXPECT_FALSE(model->gecodeBlock);
  model->getGeocodeSearchDone(map, search, std::string("天津市"), [](const auto&) {});
  // Once the answer clears gecodeBlock, the next geocode is sent.
  EXPECT_EQ(search->requests.size(), 2u);
}

TEST_F(AddressLocationTest, AFailedSearchLeavesItsClosurePending) {
  int called = 0;
  model->getGeocodeSearchDone(map, search, std::string("北京市"), [&](const auto&) { ++called; });
  model->getSearchObjectWithMapView(nullptr, search, {31, 121}, [&](const auto&) { ++called; });
  // A failed request calls nothing and clears nothing; for geocode this also means later geocodes
  // go unsent, as the test above shows for a pending closure.
  EXPECT_TRUE(search->fail(0));
  EXPECT_TRUE(search->fail(1));
  EXPECT_EQ(called, 0);
  EXPECT_TRUE(model->gecodeBlock);
  EXPECT_TRUE(model->searchBlock);
}

// ---------------------------------------------------------------------------
// How the map draws

TEST_F(AddressLocationTest, PinsAreReusedLocationImagesAndTheUserKeepsTheMapsOwnMark) {
  // The model's pin view shows the location image with no callout, lifted 18 points; after the pin
  // is removed its view is handed to the next pin.
  auto pin = std::make_shared<kits::PointAnnotation>(Coordinate{31.23, 121.47});
  map->addAnnotation(pin);
  auto view = map->viewForAnnotation(pin);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->reuseIdentifier(), "zolvanAnnotationIndetifier");
  EXPECT_EQ(view->image()->name(), "location");
  EXPECT_FALSE(view->canShowCallout());
  EXPECT_EQ(view->centerOffset().x, 0);
  EXPECT_EQ(view->centerOffset().y, -18);
  map->removeAnnotation(pin);
  auto next = std::make_shared<kits::PointAnnotation>(Coordinate{31.3, 121.5});
  map->addAnnotation(next);
  // The same view object comes back, reused by its identifier rather than made for each pin.
  EXPECT_EQ(map->viewForAnnotation(next), view);
  EXPECT_EQ(view->annotation(), next);

  // For the user's own location the model gives no view, leaving the map its default mark.
  EXPECT_FALSE(model->mapView_viewForAnnotation(map, map->userLocation()));
}

TEST_F(AddressLocationTest, CirclesAreTintedAndOtherOverlaysGetTheMapsDefault) {
  // Only circles get a renderer from the model, 5 wide with a translucent stroke and fill; any
  // other overlay gets none.
  auto circle = kits::Circle::circleWithCenterCoordinate({31.23, 121.47}, 100);
  auto view = model->mapView_viewForOverlay(map, circle);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->lineWidth(), 5);
  EXPECT_EQ(view->strokeColor(), (ui::Color{0, 0, 1, 0.1}));
  EXPECT_EQ(view->fillColor(), (ui::Color{0, 1, 1, 0.1}));
  EXPECT_FALSE(model->mapView_viewForOverlay(map, std::make_shared<kits::Overlay>()));
}

TEST_F(AddressLocationTest, TheUsersMarkIsStyledWhenItsViewIsAdded) {
  // Before any fix there is no user mark view, so nothing is styled; the look is set when a fix
  // adds that view.
  model->mapView_didAddAnnotationViews(map, {});
  EXPECT_FALSE(map->userLocationRepresentation());
  ASSERT_TRUE(mapLocation().deliver({31.23, 121.47}));
  auto look = map->userLocationRepresentation();
  ASSERT_TRUE(look);
  EXPECT_EQ(look->fillColor, (ui::Color{0, 1, 1, 0.1}));
  EXPECT_EQ(look->strokeColor, (ui::Color{0, 0, 1, 0.1}));
  EXPECT_EQ(look->image->name(), "location");
  EXPECT_EQ(look->lineWidth, 2);
  ASSERT_TRUE(map->userLocationView());
  EXPECT_FALSE(map->userLocationView()->canShowCallout());

  // Given an array holding the user location among other annotations, the user's mark is made
  // invisible: clear colours, no image and a zero line width.
  model->hiddenLocationMapViewWithArray({std::make_shared<kits::PointAnnotation>(), map->userLocation()}, map);
  look = map->userLocationRepresentation();
  EXPECT_EQ(look->fillColor, ui::Color::clear());
  EXPECT_EQ(look->strokeColor, ui::Color::clear());
  EXPECT_FALSE(look->image);
  EXPECT_EQ(look->lineWidth, 0);
}

// ---------------------------------------------------------------------------
// The user's moves

TEST_F(AddressLocationTest, AMoveByTheUserSwitchesZoomingOnAndTellsThePicker) {
  int panned = 0;
  auto center = ns::NotificationCenter::defaultCenter();
  // Adds 1 for a post without an object and 100 for one with an object, so a total of 1 means a
  // single post without one.
  rt::Id token = center->addObserverForName(std::string(kPanMapNotification), nullptr, nullptr,
                                            [&](const auto& n) { panned += n->object() ? 100 : 1; });
  map->setZoomEnabled(false);
  // A move made by code posts nothing, leaves zooming off and asks no re-geocode.
  map->setCenterCoordinate({31, 121}, false);  // code: nothing
  EXPECT_EQ(panned, 0);
  EXPECT_FALSE(map->isZoomEnabled());
  EXPECT_TRUE(own->requests.empty());
  // A pan by the user posts once, turns zooming on and asks the model's client for one re-geocode.
  map->panByUser({31.1, 121.1});
  EXPECT_EQ(panned, 1);
  EXPECT_TRUE(map->isZoomEnabled());
  EXPECT_EQ(own->requests.size(), 1u);
  center->removeObserver(token);
}

TEST_F(AddressLocationTest, MovesAndZoomsWhileZoomingIsOffAreNotReGeocoded) {
  // Delegate calls made directly: with zooming off neither call asks; with it on, a move whose
  // flag is false still asks nothing, while a zoom by the user asks once.
  map->setZoomEnabled(false);
  model->mapView_mapDidMoveByUser(map, true);
  model->mapView_mapDidZoomByUser(map, true);
  EXPECT_TRUE(own->requests.empty());
  map->setZoomEnabled(true);
  model->mapView_mapDidMoveByUser(map, false);
  EXPECT_TRUE(own->requests.empty());
  EXPECT_TRUE(map->zoomByUser(17));
  EXPECT_EQ(own->requests.size(), 1u);
}

TEST_F(AddressLocationTest, EveryDragClearsTheMapAndLaysAnotherPinOverIt) {
  // Each user move or zoom removes the annotations and overlays, hides the picker's pin and lays
  // one more image view over the map with the pin's frame, so three moves leave three.
  map->addAnnotation(std::make_shared<kits::PointAnnotation>(Coordinate{31.2, 121.4}));
  map->addOverlay(kits::Circle::circleWithCenterCoordinate({31.2, 121.4}, 100));
  map->panByUser({31.3, 121.5});
  map->panByUser({31.4, 121.6});
  EXPECT_TRUE(map->zoomByUser(16));
  EXPECT_TRUE(map->annotations().empty());
  EXPECT_TRUE(map->overlays().empty());
  EXPECT_TRUE(picker->pin->isHidden());
  EXPECT_EQ(imagesOverMap(), (std::vector<std::string>{"location2", "location2", "location2"}));
  for (const auto& v : map->subviews()) EXPECT_EQ(v->frame(), picker->pin->frame());

  // Three re-geocodes asked at the centres of the moment; only the last is
  // pending, and its answer writes the map's centre at the time it comes.
  ASSERT_EQ(own->requests.size(), 3u);
  EXPECT_EQ(own->request<kits::ReGeocodeSearchRequest>(1)->location, (Coordinate{31.4, 121.6}));
  // Moved by code after the third request: the answer writes the centre the map has when the
  // answer arrives, not the coordinate the request asked about.
  map->setCenterCoordinate({31.45, 121.65}, false);
  // The first request's answer is stale and writes nothing into the picker.
  own->answer(0, address("old"));
  EXPECT_EQ(picker->drag, 0);
  own->answer(2, address("外滩街道", std::nullopt, "中山东一路", std::nullopt));
  EXPECT_EQ(picker->coordinate, (Coordinate{31.45, 121.65}));
  EXPECT_EQ(picker->drag, 1);
  EXPECT_EQ(picker->field->text(), "外滩街道中山东一路");  // missing parts write nothing
}

TEST_F(AddressLocationTest, WithoutAPickerADragStillClearsTheMapAndWritesNothing) {
  // With no picker, a drag still lays its image over the map and asks, and its answer is taken
  // with nowhere to write.
  model->mapVC.reset();
  picker.reset();
  map->panByUser({31.3, 121.5});
  EXPECT_EQ(imagesOverMap(), (std::vector<std::string>{"location2"}));
  ASSERT_EQ(own->requests.size(), 1u);
  EXPECT_TRUE(own->answer(0, address("外滩街道")));
}

// ---------------------------------------------------------------------------
// The last address's parts

TEST_F(AddressLocationTest, StorageKeepsTheAddressPartsAcrossRestartsAndReadsThemAsOneText) {
  // A component from address() with three more parts set, so every stored key gets a value.
  auto component = address("南京东路街道", "外滩")->regeocode->addressComponent;
  component->citycode = "021";
  component->adcode = "310101";
  component->district = "黄浦区";
  // The parts are written through in one write, so that the stored parts
  // always belong to one address.
  uint64_t writes = ns::UserDefaults::standard()->writeCount();
  StorageCommon::save(component);
  EXPECT_EQ(ns::UserDefaults::standard()->writeCount(), writes + 1);
  ns::UserDefaults::resetStandardForTesting();  // as a new start of the app reads them
  auto defaults = ns::UserDefaults::standard();
  EXPECT_EQ(defaults->stringForKey("citycode")->utf8(), "021");
  EXPECT_EQ(defaults->stringForKey("adcode")->utf8(), "310101");
  // getString joins province, city, district, township and neighborhood in that order, with no
  // separator.
  EXPECT_EQ(StorageCommon::getString(), "上海市上海市黄浦区南京东路街道外滩");

  // A missing part removes its key.
  component->district = std::nullopt;
  component->neighborhood = std::nullopt;
  StorageCommon::save(component);
  EXPECT_FALSE(ns::UserDefaults::standard()->objectForKey("district"));
  EXPECT_EQ(StorageCommon::getString(), "上海市上海市南京东路街道");
  // Saving null changes nothing stored.
  StorageCommon::save(nullptr);
  EXPECT_EQ(StorageCommon::getString(), "上海市上海市南京东路街道");

  // A key outside the address parts, which clear must leave, while removing all seven parts in one
  // write.
  defaults->setObject(ns::str("kept"), "token");
  writes = ns::UserDefaults::standard()->writeCount();
  StorageCommon::clear();
  EXPECT_EQ(ns::UserDefaults::standard()->writeCount(), writes + 1);
  EXPECT_EQ(StorageCommon::getString(), "");
  for (const char* key : {"province", "city", "citycode", "adcode", "neighborhood", "district", "township"})
    EXPECT_FALSE(ns::UserDefaults::standard()->objectForKey(key)) << key;
  EXPECT_EQ(ns::UserDefaults::standard()->stringForKey("token")->utf8(), "kept");
}

}  // namespace
