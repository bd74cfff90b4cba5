// The map service's clients and map view: what they report to their
// delegates, the simulated service's answers from JSON, and the fakes.
#include <gtest/gtest.h>

#include "platform/dispatch/dispatch.h"
#include "platform/foundation/json.h"
#include "platform/foundation/trace.h"
#include "tests/support/fake_kits.h"
#include "platform/kits/map_view.h"
#include "platform/kits/simulated_kits.h"

namespace {

using namespace kits;

// Parses the text and casts the result to a dictionary. Anything that is not a dictionary (bad
// JSON, an array) records a failure that names the text, but the test goes on and the null Ref is
// returned to the caller.
Ref<ns::Dictionary> json(std::string_view text) {
  auto d = ns::as<ns::Dictionary>(ns::JSON::parse(text));
  EXPECT_TRUE(d) << text;
  return d;
}

// Records what a map view reports, as lines.
class MapRecorder : public MapViewDelegate {
 public:
  // One line per delegate callback, in the order the map made them; the tests compare the whole
  // list, so both the count and the order of callbacks matter.
  std::vector<std::string> events;
  // Every annotation view the map reported as added, kept in order and held by reference for the
  // length of the test.
  std::vector<Ref<AnnotationView>> added;
  // Read at each viewForAnnotation call, both to dequeue a reused view and to make a new one, so
  // changing it mid-test affects only later requests.
  std::string pinIdentifier = "pin";

  // updating true marks a position fix and false a heading-only report. The latitude is printed as
  // its shortest decimal, so a fix at 31.5 logs "location 31.5".
  void mapView_didUpdateUserLocation(const Ref<MapView>&, const Ref<UserLocation>& u, bool updating) override {
    events.push_back(std::string(updating ? "location " : "heading ") + ns::shortestDecimal(u->coordinate().latitude));
  }
  // Logs one line per view, named by the class of the annotation it shows, so a batch of two views
  // gives two lines.
  void mapView_didAddAnnotationViews(const Ref<MapView>&, const std::vector<Ref<AnnotationView>>& views) override {
    for (const auto& v : views) {
      added.push_back(v);
      events.push_back("added " + rt::classNameOf(v->annotation()));
    }
  }
  // Every request is logged, including those for the map's own user-location mark. Only
  // PointAnnotation gets a view here; for anything else this returns null and leaves the view to
  // the map. A view waiting under pinIdentifier is reused before a new one is made.
  Ref<AnnotationView> mapView_viewForAnnotation(const Ref<MapView>& map, const Ref<Annotation>& a) override {
    events.push_back("viewFor " + rt::classNameOf(a));
    if (!rt::cast<PointAnnotation>(a)) return nullptr;
    if (auto reused = map->dequeueReusableAnnotationViewWithIdentifier(pinIdentifier)) return reused;
    return AnnotationView::make(a, pinIdentifier);
  }
  // Only circles get a view from the delegate. The line width of 5 lets the overlay test tell this
  // view apart from the map's default.
  Ref<OverlayView> mapView_viewForOverlay(const Ref<MapView>&, const Ref<Overlay>& o) override {
    auto circle = rt::cast<Circle>(o);
    if (!circle) return nullptr;
    auto view = CircleView::make(circle);
    view->setLineWidth(5);
    return view;
  }
  // The bool says whether a person made the move; the helper below turns it into a " user" or "
  // code" suffix.
  void mapView_mapWillMoveByUser(const Ref<MapView>&, bool user) override { events.push_back(move("willMove", user)); }
  void mapView_mapDidMoveByUser(const Ref<MapView>&, bool user) override { events.push_back(move("didMove", user)); }
  void mapView_mapDidZoomByUser(const Ref<MapView>&, bool user) override { events.push_back(move("didZoom", user)); }

 private:
  // Builds "willMove user", "didZoom code" and the like from the event name and the flag.
  static std::string move(const char* what, bool user) { return std::string(what) + (user ? " user" : " code"); }
};

// Each test gets fresh fakes, a phone-sized map and a recorder set as its delegate. The fakes are
// installed before the map is made, so the map's location client comes from fakes.map. TearDown
// puts the simulated kits back so no later test sees these fakes.
class MapViewTest : public testing::Test {
 protected:
  void SetUp() override {
    // Must come before MapView::make; the user-location test reads the clients this fake made.
    fakes = FakeKits::install();
    map = MapView::make(rt::Rect{{0, 0}, {375, 667}});
    map->setDelegate(recorder);
  }
  void TearDown() override { Kits::shared().useSimulated(); }
  FakeKits fakes;
  Ref<MapView> map;
  // Created with the fixture, before SetUp runs, so SetUp can hand it to the map.
  std::shared_ptr<MapRecorder> recorder = std::make_shared<MapRecorder>();
};

// Pins get their views from the delegate, and a removed pin's view is kept under its reuse
// identifier for the next pin.
TEST_F(MapViewTest, AnnotationViewsComeFromTheDelegateAndAreReused) {
  auto a = std::make_shared<PointAnnotation>(Coordinate{31.2, 121.4});
  map->addAnnotation(a);
  map->addAnnotation(a);  // once only
  // Adding the same annotation twice asks the delegate once and reports one added view.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"viewFor PointAnnotation", "added PointAnnotation"}));
  Ref<AnnotationView> first = map->viewForAnnotation(a);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->reuseIdentifier(), "pin");

  // Removing every annotation also drops their views, so viewForAnnotation then gives null for the
  // removed pin.
  map->removeAnnotations(map->annotations());
  EXPECT_TRUE(map->annotations().empty());
  EXPECT_FALSE(map->viewForAnnotation(a));
  auto b = std::make_shared<PointAnnotation>(Coordinate{30, 120});
  map->addAnnotation(b);
  // The removed pin's view serves the new pin, pointing at it.
  EXPECT_EQ(map->viewForAnnotation(b), first);
  // The reused view now points at b instead of a.
  EXPECT_EQ(first->annotation(), b);
  // The kept view was handed out for b, so nothing is left waiting under "pin".
  EXPECT_FALSE(map->dequeueReusableAnnotationViewWithIdentifier("pin"));

  // A view without a reuse identifier is not kept for reuse.
  recorder->pinIdentifier = "";
  // The identifier is changed before b is removed, so nothing can be dequeued under the empty
  // identifier.
  map->removeAnnotation(b);
  EXPECT_FALSE(map->dequeueReusableAnnotationViewWithIdentifier(""));
}

// Circles get the delegate's view (width 5) while a delegate is set. With none set, the map makes
// its own CircleView for the circle.
TEST_F(MapViewTest, OverlayViewsComeFromTheDelegateOrTheMapsDefault) {
  auto circle = Circle::circleWithCenterCoordinate({31.2, 121.4}, 100);
  map->addOverlay(circle);
  ASSERT_TRUE(map->viewForOverlay(circle));
  EXPECT_EQ(map->viewForOverlay(circle)->lineWidth(), 5);
  // An empty delegate, so the next overlay falls back to the map's default view.
  map->setDelegate({});
  auto other = Circle::circleWithCenterCoordinate({31, 121}, 50);
  map->addOverlay(other);
  auto byDefault = rt::cast<CircleView>(map->viewForOverlay(other));
  ASSERT_TRUE(byDefault);
  EXPECT_EQ(byDefault->circle(), other);
  EXPECT_EQ(map->overlays().size(), 2u);
  // Removing the overlays also drops their views, shown by the null view for circle.
  map->removeOverlays(map->overlays());
  EXPECT_TRUE(map->overlays().empty());
  EXPECT_FALSE(map->viewForOverlay(circle));
}

// Moves made in code and moves made by a person produce the same callbacks, differing only in the
// flag.
TEST_F(MapViewTest, MovesAndZoomsSayWhetherAPersonMadeThem) {
  // With animation off this logs "willMove code" and then "didMove code".
  map->setCenterCoordinate({31, 121}, false);
  // 25 is above the maximum, so the level is clamped to kMaxZoomLevel; one "didZoom code" is
  // logged.
  map->setZoomLevel(25, false);
  EXPECT_EQ(map->zoomLevel(), MapView::kMaxZoomLevel);
  map->panByUser({30, 120});
  EXPECT_EQ(map->centerCoordinate(), (Coordinate{30, 120}));
  // A person's zoom returns true while zooming is enabled and logs "didZoom user".
  EXPECT_TRUE(map->zoomByUser(8.2));
  map->setZoomEnabled(false);
  // With zooming disabled the zoom is refused: it returns false, logs nothing and leaves the level
  // at 8.2.
  EXPECT_FALSE(map->zoomByUser(18));
  EXPECT_EQ(map->zoomLevel(), 8.2);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"willMove code", "didMove code", "didZoom code",
                                                        "willMove user", "didMove user", "didZoom user"}));
}

// Showing the user location makes one location client through the map kit. Its fixes update the
// mark and, while following, the map centre; hiding the location stops and releases that client.
TEST_F(MapViewTest, UserLocationComesFromItsOwnLocationClientWhileShown) {
  map->setUserTrackingMode(UserTrackingMode::Follow, false);  // following switches the location on
  EXPECT_TRUE(map->showsUserLocation());
  map->setShowsUserLocation(true);  // already on: no second client
  // Follow mode and the explicit call together made a single client.
  ASSERT_EQ(fakes.map->locationClients.size(), 1u);
  auto client = fakes.map->locationClients[0];
  EXPECT_TRUE(client->isUpdating());

  // deliver returns true only while the client is updating and has a delegate to tell.
  ASSERT_TRUE(client->deliver({31.5, 121.5}));
  ASSERT_TRUE(client->deliver({31.6, 121.6}));
  // A null location with updating false is a heading report; the recorder prints the last fix's
  // latitude, hence "heading 31.6".
  map->reportUserLocation(nullptr, false);  // a heading only
  // The mark is added once, with the first fix; following moves the centre.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"location 31.5", "viewFor UserLocation", "added UserLocation",
                                                        "location 31.6", "heading 31.6"}));
  EXPECT_EQ(map->centerCoordinate(), (Coordinate{31.6, 121.6}));
  ASSERT_TRUE(map->userLocationView());
  EXPECT_EQ(map->userLocationView()->annotation(), map->userLocation());
  // The user-location mark has a view but is not listed among the map's annotations.
  EXPECT_TRUE(map->annotations().empty());

  // A person's pan ends following.
  map->panByUser({30, 120});
  // After the pan, following has ended, so this fix leaves the centre where the person put it.
  client->deliver({31.7, 121.7});
  EXPECT_EQ(map->centerCoordinate(), (Coordinate{30, 120}));

  // Hidden: the client stops and is let go; the last fix stays.
  map->setShowsUserLocation(false);
  EXPECT_EQ(client->stops, 1);
  EXPECT_FALSE(client->delegate());
  EXPECT_FALSE(map->userLocationView());
  EXPECT_EQ(map->userLocation()->coordinate(), (Coordinate{31.7, 121.7}));
}

// Dropping the last reference to the map stops its client; later fixes find nothing to tell and
// deliver returns false.
TEST_F(MapViewTest, AMapViewReleasedWhileLocatingStopsItsClient) {
  map->setShowsUserLocation(true);
  auto client = fakes.map->locationClients.at(0);
  map.reset();
  EXPECT_FALSE(client->isUpdating());
  EXPECT_FALSE(client->deliver({31, 121}));
}

// ---------------------------------------------------------------------------
// Answers from JSON

TEST(SearchAnswers, ReadFromJSONWithMissingPartsLeftOut) {
  // A full reverse-geocode answer. An empty string in the JSON is kept as empty text.
  auto full = reGeocodeResponseFromJSON(json(R"({"regeocode":{"formattedAddress":"上海市黄浦区南京东路",
      "addressComponent":{"province":"上海市","city":"","citycode":"021","adcode":"310101","district":"黄浦区",
      "township":"南京东路街道","neighborhood":"外滩","streetNumber":{"street":"南京东路","number":"1号"}}}})"));
  ASSERT_TRUE(full->regeocode && full->regeocode->addressComponent);
  auto c = full->regeocode->addressComponent;
  EXPECT_EQ(c->province, "上海市");
  EXPECT_EQ(c->city, "");  // empty, not missing
  EXPECT_EQ(c->adcode, "310101");
  EXPECT_EQ(c->streetNumber->number, "1号");

  auto partial =
      reGeocodeResponseFromJSON(json(R"({"regeocode":{"addressComponent":{"province":"北京市","city":7}}})"));
  EXPECT_EQ(partial->regeocode->addressComponent->province, "北京市");
  EXPECT_FALSE(partial->regeocode->addressComponent->city);  // a number is no text
  EXPECT_FALSE(partial->regeocode->addressComponent->streetNumber);
  // Without a "regeocode" key, the response has no regeocode at all rather than an empty one.
  EXPECT_FALSE(reGeocodeResponseFromJSON(json("{}"))->regeocode);

  // The string entry in the pois array is skipped, so count is 2, not 3. The second place has no
  // location and gets Coordinate{}; its missing city stays absent.
  auto pois = poiResponseFromJSON(json(R"({"pois":[{"name":"外滩","city":"上海市","district":"黄浦区",
      "location":{"latitude":31.24,"longitude":121.49}},"not a place",{"name":"豫园"}]})"));
  ASSERT_EQ(pois->count, 2);
  EXPECT_EQ(pois->pois[0]->location, (Coordinate{31.24, 121.49}));
  EXPECT_EQ(pois->pois[1]->location, (Coordinate{}));
  EXPECT_FALSE(pois->pois[1]->city);

  auto geocodes = geocodeResponseFromJSON(json(R"({"geocodes":[{"location":{"latitude":39.9,"longitude":116.4}}]})"));
  ASSERT_EQ(geocodes->count, 1);
  EXPECT_EQ(geocodes->geocodes[0]->location, (Coordinate{39.9, 116.4}));
  // A "geocodes" value that is not an array gives no entries.
  EXPECT_EQ(geocodeResponseFromJSON(json(R"({"geocodes":"none"})"))->count, 0);
}

// ---------------------------------------------------------------------------
// The simulated service

class RecordingSearch : public SearchDelegate, public LocationClientDelegate {
 public:
  // One line per delegate callback, in arrival order.
  std::vector<std::string> heard;
  // The request each search answer or failure was about, so tests can check which waiting request
  // each answer went to.
  std::vector<rt::Id> requests;
  void onReGeocodeSearchDone(const Ref<ReGeocodeSearchRequest>& q, const Ref<ReGeocodeSearchResponse>& a) override {
    requests.push_back(q);
    // A missing province prints "?", and a response without a regeocode prints "none".
    heard.push_back("regeocode " + (a->regeocode ? a->regeocode->addressComponent->province.value_or("?") : "none"));
  }
  void onPOISearchDone(const Ref<POIKeywordsSearchRequest>& q, const Ref<POISearchResponse>& a) override {
    requests.push_back(q);
    heard.push_back("pois " + std::to_string(a->count));
  }
  void searchRequest_didFailWithError(const rt::Id& q, const Ref<ns::Error>& e) override {
    requests.push_back(q);
    heard.push_back("failed " + e->localizedDescription());
  }
  void locationClient_didUpdateLocation(const Ref<LocationClient>&, const Ref<Location>& l) override {
    heard.push_back("fix " + ns::shortestDecimal(l->coordinate().longitude));
  }
  void locationClient_didFailWithError(const Ref<LocationClient>&, const Ref<ns::Error>& e) override {
    heard.push_back("no fix " + e->localizedDescription());
  }
};

// Only clients that have started updating receive the service's fixes and failures. The deliver
// calls return how many clients they reached.
TEST(SimulatedMap, FixesReachTheClientsWhoseUpdatesRun) {
  // Collects trace lines while in scope; the test reads them at the end.
  ns::Trace::Capture trace;
  SimulatedMapServices service;
  auto listener = std::make_shared<RecordingSearch>();
  auto running = service.makeLocationClient();
  auto idle = service.makeLocationClient();
  running->setDelegate(listener);
  idle->setDelegate(listener);
  running->startUpdatingLocation();
  // Both clients share one delegate, but only the running client counts, so the delivery reaches
  // 1.
  EXPECT_EQ(service.deliverFix({31.2, 121.4}), 1u);
  EXPECT_EQ(service.deliverLocationFailure("denied"), 1u);
  running->stopUpdatingLocation();
  // After stopUpdatingLocation no client is running, and nothing reaches the listener.
  EXPECT_EQ(service.deliverFix({31.2, 121.4}), 0u);
  EXPECT_EQ(listener->heard, (std::vector<std::string>{"fix 121.4", "no fix denied"}));
  // No API key was set on this service, and the trace line says so.
  EXPECT_TRUE(trace.contains("kit amap location start (no API key)"));
  EXPECT_TRUE(trace.contains("kit amap location fix (1 client)"));
  EXPECT_TRUE(trace.contains("kit amap location stop"));
  // Coordinates never appear in the trace.
  for (const auto& line : trace.lines()) EXPECT_EQ(line.find("31.2"), std::string::npos) << line;
}

// Each search kind has its own queue, and an answer or failure goes to the oldest request waiting
// in that kind.
TEST(SimulatedMap, SearchAnswersGoToTheOldestWaitingRequestOfTheirKind) {
  ns::Trace::Capture trace;
  SimulatedMapServices service;
  service.setApiKey("0123456789abcdef0123456789abcdef");
  auto listener = std::make_shared<RecordingSearch>();
  auto search = service.makeSearchClient();
  search->setDelegate(listener);
  auto first = std::make_shared<ReGeocodeSearchRequest>();
  auto second = std::make_shared<ReGeocodeSearchRequest>();
  auto keywords = std::make_shared<POIKeywordsSearchRequest>();
  keywords->keywords = "外滩";
  search->reGeocodeSearch(first);
  search->poiKeywordsSearch(keywords);
  search->reGeocodeSearch(second);
  // The keywords request sits in its own queue, so only two reverse-geocode requests are waiting.
  EXPECT_EQ(service.waitingSearches(SearchKind::ReverseGeocode), 2u);

  EXPECT_TRUE(service.answerSearch(SearchKind::ReverseGeocode,
                                   json(R"({"regeocode":{"addressComponent":{"province":"上海市"}}})")));
  // first was answered above, so this failure goes to second.
  EXPECT_TRUE(service.failSearch(SearchKind::ReverseGeocode, "quota"));
  EXPECT_TRUE(service.answerSearch(SearchKind::Keywords, json(R"({"pois":[{"name":"外滩"}]})")));
  // No geocode request is waiting; the answer is refused and traced.
  EXPECT_FALSE(service.answerSearch(SearchKind::Geocode, json("{}")));
  EXPECT_EQ(listener->heard, (std::vector<std::string>{"regeocode 上海市", "failed quota", "pois 1"}));
  EXPECT_EQ(listener->requests, (std::vector<rt::Id>{first, second, keywords}));
  EXPECT_TRUE(trace.contains("kit amap search keywords"));
  EXPECT_TRUE(trace.contains("kit amap search geocode answer: no request waits"));
  // The search keywords never appear in the trace.
  for (const auto& line : trace.lines()) EXPECT_EQ(line.find("外滩"), std::string::npos) << line;

  // A released client's requests are dropped, not answered.
  search->reGeocodeSearch(first);
  search.reset();
  EXPECT_EQ(service.waitingSearches(SearchKind::ReverseGeocode), 0u);
  EXPECT_FALSE(service.answerSearch(SearchKind::ReverseGeocode, json("{}")));
}

// ---------------------------------------------------------------------------
// The simulated sharing kit

TEST(SimulatedShare, StateChangesGoToTheLatestShareOnTheKitsQueue) {
  // Marks this thread as main, so the callbacks can show that the kit runs them on another queue.
  dispatch::RunLoop::setMainThread();
  ns::Trace::Capture trace;
  SimulatedShareKit kit;
  struct Heard {
    uint64_t state;
    bool onMain;
    bool hasError;
  };
  // Shared with the callbacks, which run off this thread; the mutex guards each access.
  auto heard = std::make_shared<std::vector<Heard>>();
  auto mutex = std::make_shared<std::mutex>();
  // recorder(tag) makes a callback that stores state * 10 + tag. For example, a fail state of 2 on
  // share 2 is stored as 22.
  auto recorder = [heard, mutex](int tag) {
    return [heard, mutex, tag](uint64_t state, const Ref<ns::Dictionary>&, const rt::Id&, const Ref<ns::Error>& e) {
      std::lock_guard lock(*mutex);
      heard->push_back({state * 10 + static_cast<uint64_t>(tag), dispatch::RunLoop::isMainThread(), e != nullptr});
    };
  };
  auto params = ShareParameters::make("text", ns::array({ns::str("image")}), net::URL::URLWithString("https://z.cn/a"),
                                      std::nullopt, kShareContentTypeAuto);
  // With no share under way the report is refused; this is the "state 1: no share under way" trace
  // line.
  EXPECT_FALSE(kit.reportState(kShareStateSuccess));
  kit.share(kSharePlatformWechatTimeline, params, recorder(1));
  // Empty parameters are traced as "(nothing)".
  kit.share(kSharePlatformSinaWeibo, ShareParameters::make({}, nullptr, nullptr, {}, 0), recorder(2));
  // States go to the latest share, the Sina one (tag 2). Begin does not end a share, as the later
  // reports show.
  EXPECT_TRUE(kit.reportState(kShareStateBegin));
  // A failure is final: it ends the Sina share with an error, so the next state goes to the WeChat
  // share.
  EXPECT_TRUE(kit.reportState(kShareStateFail, "network"));  // ends the Sina share
  EXPECT_TRUE(kit.reportState(kShareStateSuccess));          // the WeChat one
  EXPECT_EQ(kit.sharesUnderWay(), 0u);
  // Runs the main loop until the three callbacks have arrived, with 5000 as the limit.
  ASSERT_TRUE(dispatch::RunLoop::main().runUntil(
      [&] {
        std::lock_guard lock(*mutex);
        return heard->size() == 3;
      },
      5000));
  std::lock_guard lock(*mutex);
  EXPECT_EQ((*heard)[0].state, 2u);
  EXPECT_EQ((*heard)[1].state, 22u);
  EXPECT_TRUE((*heard)[1].hasError);
  EXPECT_EQ((*heard)[2].state, 11u);
  // None of the callbacks ran on the thread marked as main.
  for (const auto& h : *heard) EXPECT_FALSE(h.onMain);
  EXPECT_TRUE(trace.contains("kit share WeChatTimeline (text, 1 image, link)"));
  EXPECT_TRUE(trace.contains("kit share SinaWeibo (nothing)"));
  EXPECT_TRUE(trace.contains("kit share state 2 SinaWeibo"));
  EXPECT_TRUE(trace.contains("kit share state 1: no share under way"));
}

}  // namespace
