// The map address picker on a visible window, for its tests: fake map
// services, a navigation controller with a plain first screen, a store
// that records what the picker confirms, and helpers that play the user's
// location, the search answers and the user's typing and taps.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/map/MapViewController.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/trace.h"
#include "tests/support/fake_kits.h"
#include "platform/ui/alert_controller.h"
#include "platform/ui/application.h"
#include "platform/ui/navigation_controller.h"
#include "platform/ui/window.h"
#include "tests/app/payment/app_test_support.h"

namespace pickertest {

using kits::Coordinate;

// Records every address the picker hands over.
class RecordingStore final : public AddressStore {
 public:
  struct Call {
    bool update = false;
    int32_t usaId = 0;
    Address address;
    rt::Ref<HYWebView> webView;
    rt::Ref<HYArgList> args;
  };
  std::vector<Call> calls;

  void saveAddr(const Address& a, const rt::Ref<HYWebView>& w, const rt::Ref<HYArgList>& args) override {
    calls.push_back({false, 0, a, w, args});
  }
  void updateaddr(int32_t usaId, const Address& a, const rt::Ref<HYWebView>& w,
                  const rt::Ref<HYArgList>& args) override {
    calls.push_back({true, usaId, a, w, args});
  }
};

inline rt::Ref<kits::AddressComponent> component(std::optional<std::string> province, std::optional<std::string> city,
                                                 std::optional<std::string> township = "人民广场街道",
                                                 std::optional<std::string> neighborhood = "南京东路") {
  auto c = std::make_shared<kits::AddressComponent>();
  c->province = std::move(province);
  c->city = std::move(city);
  c->citycode = "021";
  c->adcode = "310101";
  c->district = "黄浦区";
  c->township = std::move(township);
  c->neighborhood = std::move(neighborhood);
  return c;
}

inline rt::Ref<kits::ReGeocodeSearchResponse> reGeocode(const rt::Ref<kits::AddressComponent>& c) {
  auto response = std::make_shared<kits::ReGeocodeSearchResponse>();
  response->regeocode = std::make_shared<kits::ReGeocode>();
  response->regeocode->addressComponent = c;
  return response;
}

struct Place {
  std::string name, city, district;
  Coordinate location;
};

inline rt::Ref<kits::POISearchResponse> places(const std::vector<Place>& list) {
  auto response = std::make_shared<kits::POISearchResponse>();
  for (const auto& p : list) {
    auto poi = std::make_shared<kits::POI>();
    poi->name = p.name;
    poi->city = p.city;
    poi->district = p.district;
    poi->location = p.location;
    response->pois.push_back(poi);
  }
  response->count = static_cast<int64_t>(list.size());
  return response;
}

inline rt::Ref<kits::GeocodeSearchResponse> geocode(Coordinate c) {
  auto response = std::make_shared<kits::GeocodeSearchResponse>();
  auto g = std::make_shared<kits::Geocode>();
  g->location = c;
  response->geocodes.push_back(g);
  response->count = 1;
  return response;
}

inline const char* kAddInfo = R"({"callbackId":7,"info":{"region_limit":{"name":"上海","id":21}}})";
inline const char* kEditInfo = R"({"callbackId":8,"info":{"request_code":1,"region_limit":{"name":"上海","id":21},
  "address":{"id":9001,"landmark":"人民广场","line":"2号楼301","mobile":13812345678,"contact":"王先生",
             "lng_lat":{"lng":121.475,"lat":"31.228","source":"121.475,31.228"}}}})";

inline constexpr Coordinate kUser{31.2304, 121.4737};
inline constexpr Coordinate kPlace{31.2397, 121.4998};

class PickerTest : public testing::Test {
 protected:
  void SetUp() override {
    fakes = kits::FakeKits::install();
    app = ui::Application::replaceShared();
    ui::clearShownAlerts();
    ui::ViewAnimationsForTesting::clear();
    window = std::make_shared<ui::Window>(ui::Screen::main()->bounds());
    nav = ui::NavigationController::withRootViewController(std::make_shared<ui::ViewController>());
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    if (window) window->endEditing(true);
    ui::ViewAnimationsForTesting::holdCompletions(false);
    ui::ViewAnimationsForTesting::clear();
    drain();
    ui::clearShownAlerts();
    kits::Kits::shared().useSimulated();
    ui::Application::replaceShared();
  }

  // Pushes a picker for the page's call `argsJson`, as the map module does.
  rt::Ref<MapViewController> open(const char* argsJson, int64_t mode = 0) {
    auto p = std::make_shared<MapViewController>();
    p->argList = apptest::argList(argsJson);
    p->hyWebView = webView;
    p->updateSaveFlag = mode;
    p->addressStore = store;
    nav->pushViewController(p, true);
    picker = p;
    drain();
    return p;
  }

  // Runs what is queued on the main run loop now (queued searches, chosen
  // places, animation completions).
  static void drain() {
    bool done = false;
    dispatch::Queue::main()->async([&done] { done = true; });
    dispatch::RunLoop::main().runUntil([&done] { return done; }, 30000);
  }

  // The clients of the picker opened last: its map's location client, and
  // its two search clients (the model's own is made first, the screen's
  // second).
  kits::FakeLocationClient& location() { return *fakes.map->locationClients.at(fakes.map->locationClients.size() - 1); }
  kits::FakeSearchClient& screenSearch() { return *fakes.map->searchClients.at(fakes.map->searchClients.size() - 1); }
  kits::FakeSearchClient& modelSearch() { return *fakes.map->searchClients.at(fakes.map->searchClients.size() - 2); }
  size_t requestsOf(kits::SearchKind kind) {
    size_t n = 0;
    for (const auto& r : screenSearch().requests) n += r.kind == kind;
    return n;
  }
  // Index of the latest request of the kind on the screen's client.
  size_t latest(kits::SearchKind kind) {
    auto& requests = screenSearch().requests;
    for (size_t i = requests.size(); i-- > 0;)
      if (requests[i].kind == kind) return i;
    ADD_FAILURE() << "no request of that kind";
    return 0;
  }
  // The user's first fix and the address there.
  void locate(Coordinate at, const rt::Ref<kits::AddressComponent>& there) {
    ASSERT_TRUE(location().deliver(at));
    ASSERT_TRUE(screenSearch().answer(latest(kits::SearchKind::ReverseGeocode), reGeocode(there)));
  }

  rt::Ref<ui::TextField> searchField() { return picker->inputTestField(); }
  rt::Ref<ui::TextField> doorField() { return picker->myView()->addressTextField.lock(); }
  rt::Ref<ui::TextField> mobileField() { return picker->myView()->mobileTextField.lock(); }
  rt::Ref<ui::TextField> contactField() { return picker->myView()->linkmanTextField.lock(); }
  rt::Ref<ui::Button> confirmButton() { return picker->myView()->sureButton.lock(); }

  // The user types a keyword and the search is answered with `list`.
  void search(const std::string& keyword, const std::vector<Place>& list) {
    ASSERT_TRUE(ui::typeIntoView(searchField(), keyword));
    drain();
    ASSERT_TRUE(screenSearch().answer(latest(kits::SearchKind::Keywords), places(list)));
  }
  // The user taps row `row` of the suggestions.
  void choose(int64_t row) {
    ASSERT_TRUE(picker->addressTableView()->tapRowAtIndexPath(ui::IndexPath::indexPathForRow(row, 0)));
    drain();
  }
  // The user fills the panel's fields and confirms.
  void fillAndConfirm(const std::string& door = "2号楼301", const std::string& mobile = "13812345678",
                      const std::string& contact = "王先生") {
    for (auto [field, text] : {std::pair{doorField(), door}, {mobileField(), mobile}, {contactField(), contact}})
      if (!text.empty()) {
        ASSERT_TRUE(ui::typeIntoView(field, text));
      }
    window->endEditing(true);
    drain();
    ASSERT_TRUE(ui::tapView(confirmButton()));
  }

  apptest::TempHome home;
  kits::FakeKits fakes;
  rt::Ref<ui::Application> app;
  rt::Ref<ui::Window> window;
  rt::Ref<ui::NavigationController> nav;
  rt::Ref<HYWebView> webView = apptest::fakeWebView();
  std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
  rt::Ref<MapViewController> picker;
  ns::Trace::Capture trace;
};

}  // namespace pickertest
