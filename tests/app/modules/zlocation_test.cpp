// The location module through the bridge with a fake map service: fixes
// skipped or taken, the reverse geocode and the exact answers, a failure
// before the fix, a call superseded by the next, and calls without a
// callback id.
#include "app/modules/ZLocation.h"

#include <gtest/gtest.h>

#include "platform/foundation/trace.h"
#include "tests/support/fake_kits.h"
#include "tests/app/modules/page_calls.h"

namespace {

using apptest::Callback;
using kits::Coordinate;

// Only the address component is filled. district is set, but kShanghaiAnswer below shows it is
// left out of the page's answer.
rt::Ref<kits::ReGeocodeSearchResponse> shanghai() {
  auto response = std::make_shared<kits::ReGeocodeSearchResponse>();
  response->regeocode = std::make_shared<kits::ReGeocode>();
  auto c = std::make_shared<kits::AddressComponent>();
  c->province = "上海市";
  c->city = "上海市";
  c->citycode = "021";
  c->adcode = "310101";
  c->district = "黄浦区";
  response->regeocode->addressComponent = c;
  return response;
}

// Compared as raw text, so key order matters: citycode and adcode come out renamed cityCode and
// adCode, and code and msg come last.
constexpr const char* kShanghaiAnswer =
    R"({"province":"上海市","city":"上海市","cityCode":"021","adCode":"310101","code":1,"msg":"定位成功"})";

// SetUp installs fake map and search kits and registers the module with the bridge under
// "ZLocation". TearDown puts the shared kits back to their simulated ones.
class ZLocationTest : public testing::Test {
 protected:
  void SetUp() override {
    fakes = kits::FakeKits::install();
    HYJSBridge::registClass(&ZLocation::classObject(), std::string("ZLocation"));
  }
  void TearDown() override { kits::Kits::shared().useSimulated(); }

  // The default args carry callbackId 7. The returned callbacks are those answered at once, which
  // is none for a location call.
  std::vector<Callback> locate(const std::string& args = R"({"callbackId":7})") {
    return page.call("ZLocation", "location", args);
  }
  // Always the latest client, which after a second call is the new one, not the first.
  kits::FakeLocationClient& client() { return *fakes.map->locationClients.back(); }
  // The module's search client of the latest call.
  kits::FakeSearchClient& search() { return static_cast<kits::FakeSearchClient&>(*ZLocation::current().search); }

  apptest::TempHome home;
  kits::FakeKits fakes;
  apptest::PageCalls page;
};

TEST_F(ZLocationTest, TheFirstFixNorthAndEastIsReverseGeocodedAndAnswered) {
  // A call answers nothing at once and starts one client updating.
  EXPECT_TRUE(locate().empty());
  ASSERT_EQ(fakes.map->locationClients.size(), 1u);
  EXPECT_TRUE(client().isUpdating());
  // Fixes on or beyond the equator or the prime meridian are skipped.
  for (Coordinate skipped :
       {Coordinate{0, 121.47}, Coordinate{31.23, 0}, Coordinate{-33.87, 151.21}, Coordinate{31.23, -0.1}}) {
    // A skipped fix keeps the client updating and starts no reverse geocode, e.g. {0, 121.47} for
    // its zero latitude or {-33.87, 151.21} for its negative one.
    EXPECT_TRUE(client().deliver(skipped));
    EXPECT_TRUE(client().isUpdating());
  }
  EXPECT_TRUE(search().requests.empty());

  // The first fix with both values positive stops updating and sends exactly one reverse geocode
  // for that coordinate, without extensions.
  EXPECT_TRUE(client().deliver({31.23, 121.47}));
  EXPECT_FALSE(client().isUpdating());
  ASSERT_EQ(search().requests.size(), 1u);
  auto request = search().request<kits::ReGeocodeSearchRequest>(0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->location, (Coordinate{31.23, 121.47}));
  EXPECT_FALSE(request->requireExtension);

  ASSERT_TRUE(search().answer(0, shanghai()));
  auto heard = page.heard();
  ASSERT_EQ(heard.size(), 1u);
  // The callback id comes back as the text "7".
  EXPECT_EQ(heard[0].id, "7");
  EXPECT_EQ(heard[0].json, kShanghaiAnswer);
}

// The first failure answers code 0. The failure closure is then gone, so the second failure is
// silent. Updating goes on, so a later fix is still reverse-geocoded and answered with code 1, and
// a missing city becomes "".
TEST_F(ZLocationTest, AFailureIsAnsweredOnceAndTheFixStillFollows) {
  ns::Trace::Capture trace;
  locate();
  ASSERT_TRUE(client().fail("denied"));
  ASSERT_TRUE(client().fail("denied again"));  // its closure has gone: no answer
  EXPECT_TRUE(client().isUpdating());
  ASSERT_TRUE(client().deliver({39.9, 116.4}));
  auto answer = shanghai();
  answer->regeocode->addressComponent->city = std::nullopt;  // a municipality without a city of its own
  ASSERT_TRUE(search().answer(0, answer));

  auto heard = page.heard();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].json, R"({"code":0,"msg":"定位失败"})");
  rt::Id expected = ns::JSON::parse(
      R"({"code":1,"msg":"定位成功","province":"上海市","city":"","cityCode":"021","adCode":"310101"})");
  // Compared as objects, so key order is not checked here, unlike the first test.
  EXPECT_TRUE(ns::equalObjects(heard[1].value, expected)) << heard[1].json;
  EXPECT_EQ(heard[1].id, "7");
  // The trace names the module that answered (never the position).
  std::vector<std::string> answers;
  // Only the answer lines are collected, and they must name the module, the code and the message,
  // in the order sent.
  for (const auto& line : trace.lines())
    if (line.find("answer code") != std::string::npos) answers.push_back(line);
  EXPECT_EQ(answers, (std::vector<std::string>{"location answer code 0 定位失败", "location answer code 1 定位成功"}));
}

// The second call stops the first client and detaches its delegate. It also replaces the search
// client, so only the second call's id, "2", is ever heard.
TEST_F(ZLocationTest, ANewCallSupersedesTheOneBefore) {
  locate(R"({"callbackId":1})");
  auto first = fakes.map->locationClients.back();
  auto firstSearch = ZLocation::current().search;
  locate(R"({"callbackId":2})");
  ASSERT_EQ(fakes.map->locationClients.size(), 2u);
  // The first call's client is stopped and no longer tells the module.
  EXPECT_FALSE(first->isUpdating());
  EXPECT_FALSE(first->delegate());
  EXPECT_NE(ZLocation::current().search, firstSearch);

  ASSERT_TRUE(client().deliver({31.23, 121.47}));
  ASSERT_TRUE(search().answer(0, shanghai()));
  auto heard = page.heard();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].id, "2");
}

// Neither a failed search nor a response without a regeocode produces an answer. The second
// locate() supersedes the first, so its request is again index 0.
TEST_F(ZLocationTest, AFailedOrEmptyReverseGeocodeIsNotAnswered) {
  locate();
  client().deliver({31.23, 121.47});
  ASSERT_TRUE(search().fail(0));
  locate();
  client().deliver({31.23, 121.47});
  ASSERT_TRUE(search().answer(0, std::make_shared<kits::ReGeocodeSearchResponse>()));
  EXPECT_TRUE(page.heard().empty());
}

// Without a callbackId, the failure, the fix and the search all still run, but the page hears
// nothing.
TEST_F(ZLocationTest, WithoutACallbackIdEverythingRunsAndNothingIsSent) {
  locate("{}");
  client().fail("denied");
  ASSERT_TRUE(client().deliver({31.23, 121.47}));
  ASSERT_EQ(search().requests.size(), 1u);
  ASSERT_TRUE(search().answer(0, shanghai()));
  EXPECT_TRUE(page.heard().empty());
}

// A second call made while closures are held keeps the first pair and does not start the client
// again (starts stays 1). The failure fires "failure 1" without stopping the later "success 1",
// and after both fire, neither closure is held.
TEST_F(ZLocationTest, ClosuresAreKeptOnlyWhenNoneIsKept) {
  auto location = std::make_shared<ZLocation>();
  std::vector<std::string> heard;
  location->getSerialLocationWithSuccessBlock([&](double, double) { heard.push_back("success 1"); },
                                              [&](const auto&) { heard.push_back("failure 1"); });
  location->getSerialLocationWithSuccessBlock([&](double, double) { heard.push_back("success 2"); },
                                              [&](const auto&) { heard.push_back("failure 2"); });
  auto& c = *fakes.map->locationClients.back();
  EXPECT_EQ(c.starts, 1);
  c.fail();
  c.deliver({31, 121});
  EXPECT_EQ(heard, (std::vector<std::string>{"failure 1", "success 1"}));
  EXPECT_FALSE(location->hasSuccessBlock());
  EXPECT_FALSE(location->hasFailureBlock());
  // The third closure is declared, and nothing sets it.
  EXPECT_FALSE(location->singleBlock());
  // The property's declared attribute text is checked exactly as stored.
  auto single = ZLocation::classObject().findProperty("singleBlock");
  ASSERT_TRUE(single);
  EXPECT_EQ(single->attributes, "T@?,C,N,V_singleBlock");
}

}  // namespace
