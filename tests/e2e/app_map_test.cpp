// The map address picker end to end: zolvan_app against the stand-in; the
// demo page opens the native picker through "ZMap"."open", the events file
// plays the user's location, the map service's answers and the user's
// typing, choice, drag and taps, and the stand-in receives the address.
// The trace, the stand-in's request log and what the page shows are
// checked.
#include <string>

#include "tests/e2e/app_e2e_fixture.h"

namespace {

using AppMapEndToEnd = e2etest::AppEndToEnd;

// Reverse-geocode answer played right after the "kit amap search reverseGeocode" trace, so it
// answers the search started by the played location; both tests use it as the user's own address.
constexpr const char* kUserAddress =
    R"({"type":"searchAnswer","search":"reverseGeocode","answer":{"regeocode":{"addressComponent":{)"
    R"("province":"上海市","city":"上海市","citycode":"021","adcode":"310101","district":"黄浦区",)"
    R"("township":"南京东路街道","neighborhood":"外滩"}}}})";
// Two keyword results, so the trace reads "suggestions shown (2)"; tapping row 0 picks the first,
// whose latitude 31.2317 and longitude 121.4726 become the sent usa.lng_lat.
constexpr const char* kPlaces =
    R"({"type":"searchAnswer","search":"keywords","answer":{"pois":[)"
    R"({"name":"人民广场","city":"上海市","district":"黄浦区","location":{"latitude":31.2317,"longitude":121.4726}},)"
    R"({"name":"人民公园","city":"上海市","district":"黄浦区","location":{"latitude":31.2336,"longitude":121.4707}}]}})";

// Covers the add path: an empty confirm is refused with a shake, then a search, a chosen row and
// typed fields lead to one save request.
TEST_F(AppMapEndToEnd, ThePageAddsAnAddressThroughTheNativePicker) {
  start({
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      R"J({"type":"eval","script":"demo.addAddress()"})J",
      R"({"type":"waitFor","trace":"picker opened to add an address","timeoutMs":30000})",
      R"({"type":"location","latitude":31.2304,"longitude":121.4737})",
      R"({"type":"waitFor","trace":"kit amap search reverseGeocode","timeoutMs":30000})",
      kUserAddress,
      // A confirmation with the fields still empty shakes the first of them.
      R"({"type":"tap","id":"pickerConfirm"})",
      R"({"type":"type","id":"pickerSearchField","text":"人民"})",
      R"({"type":"waitFor","trace":"kit amap search keywords","timeoutMs":30000})",
      kPlaces,
      R"J({"type":"waitFor","trace":"picker suggestions shown (2)","timeoutMs":30000})J",
      R"({"type":"tapRow","id":"pickerSuggestions","row":0})",
      R"({"type":"waitFor","trace":"picker place chosen","timeoutMs":30000})",
      R"({"type":"type","id":"pickerDoorNumber","text":"2号楼301"})",
      R"({"type":"type","id":"pickerMobile","text":"138123456789"})",
      R"({"type":"type","id":"pickerContact","text":"王先生"})",
      R"({"type":"tap","id":"pickerDefault"})",
      R"({"type":"tap","id":"pickerConfirm"})",
      R"({"type":"waitFor","trace":"map answer code 1","timeoutMs":30000})",
      R"J({"type":"eval","script":"document.getElementById('address').textContent"})J",
      R"({"type":"quit"})",
  });
  // A nonzero exit fails at once, since the request log and trace checks below would be
  // meaningless.
  ASSERT_EQ(finish(), 0) << out() << err();
  // No error line may name zolvan_app.
  EXPECT_EQ(err().find("zolvan_app"), std::string::npos) << err();

  // The door-number shake comes from the first confirm, made before any field was typed. The final
  // eval line shows longitude before latitude, each with six decimals.
  for (const char* line :
       {"bridge ZMap open", "screen push MapViewController", "kit amap location start",
        "kit amap search reverseGeocode answered", "picker shakes the door number", "kit amap search keywords answered",
        "picker place chosen", "picker sends the new address", "api GET /v4/saveaddr", "map address saved",
        "map answer code 1", "screen pop MapViewController",
        "eval address: 1 人民广场, 2号楼301 (121.472600,31.231700)"})
    EXPECT_TRUE(hasLine(line)) << line << "\n" << out();

  // Exactly one save: the refused first confirm must not have reached the API.
  auto saves = standIn.requestsTo("/v4/saveaddr");
  ASSERT_EQ(saves.size(), 1u);
  // The mobile typed as 138123456789 (12 digits) is sent as 13812345678, the first 11. The lng_lat
  // comma is escaped as %2C, and is_default=1 comes from the tap on pickerDefault.
  EXPECT_EQ(saves[0].target,
            "/v4/saveaddr?usa.city_id=21&usa.maptype=1&usa.lng_lat=121.472600%2C31.231700"
            "&usa.landmarks=%E4%BA%BA%E6%B0%91%E5%B9%BF%E5%9C%BA&usa.address=2%E5%8F%B7%E6%A5%BC301"
            "&usa.mobile=13812345678&usa.linkman=%E7%8E%8B%E5%85%88%E7%94%9F&usa.is_default=1");
  // The save carries the signed-in user's demo token.
  EXPECT_EQ(saves[0].header("Zolvan-Token"), support::StandIn::kDemoToken);
  // Never a position, a phone number or a name in the trace or an error line
  // (the page's own text, read back by "eval", aside).
  for (const auto& line : e2etest::linesOf(out() + "\n" + err())) {
    // Eval lines echo the page's own text, which holds the address and coordinates, so they are
    // exempt.
    if (line.rfind("eval ", 0) == 0) continue;
    // The prefixes 31.23 and 121.47 cover both the played location and both places.
    for (const char* secret : {"31.23", "121.47", "13812345678", "王先生", "2号楼"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

// Covers the edit path: a map drag replaces the position, and a refusal from the API keeps the
// picker open.
TEST_F(AppMapEndToEnd, AnEditSendsTheDraggedPositionAndARefusalKeepsThePickerOpen) {
  // A 200 answer whose success is 0 is the refusal; the app turns it into answer code -1.
  standIn.setAnswer("/v4/updateaddr", support::Answer::json(200, R"({"success":0})"));
  // The edit opens straight from the page; no fields are retyped, yet the update below still
  // carries the door number, mobile and contact.
  start({
      R"({"type":"waitFor","trace":"page zolvan.wap.makingBridge","timeoutMs":30000})",
      R"J({"type":"eval","script":"demo.editAddress()"})J",
      R"({"type":"waitFor","trace":"picker opened to edit an address","timeoutMs":30000})",
      R"({"type":"location","latitude":31.2304,"longitude":121.4737})",
      R"({"type":"waitFor","trace":"kit amap search reverseGeocode","timeoutMs":30000})",
      kUserAddress,
      // The user drags the map: the model re-geocodes its centre.
      R"({"type":"mapPan","id":"pickerMap","latitude":31.2400,"longitude":121.4900})",
      R"({"type":"waitFor","trace":"kit amap search reverseGeocode","timeoutMs":30000})",
      R"({"type":"searchAnswer","search":"reverseGeocode","answer":{"regeocode":{"addressComponent":{)"
      R"("province":"上海市","city":"上海市","township":"外滩街道","neighborhood":"",)"
      R"("streetNumber":{"street":"中山东一路","number":"1号"}}}}})",
      R"({"type":"tap","id":"pickerEdit"})",
      R"({"type":"waitFor","trace":"picker panel opened","timeoutMs":30000})",
      R"({"type":"tap","id":"pickerConfirm"})",
      R"({"type":"waitFor","trace":"map answer code -1","timeoutMs":30000})",
      R"J({"type":"eval","script":"document.getElementById('address').textContent"})J",
      R"({"type":"quit"})",
  });
  ASSERT_EQ(finish(), 0) << out() << err();
  EXPECT_EQ(err().find("zolvan_app"), std::string::npos) << err();
  // One update request, sent from the panel's confirm.
  auto updates = standIn.requestsTo("/v4/updateaddr");
  ASSERT_EQ(updates.size(), 1u);
  // usa.lng_lat is the dragged centre 121.49, 31.24, not the played location. city_id stays 21
  // even though the second answer has no citycode. usa.id=9001 and is_default=0 mark an edit.
  EXPECT_EQ(updates[0].target,
            "/v4/updateaddr?usa.city_id=21&usa.maptype=1&usa.lng_lat=121.490000%2C31.240000"
            "&usa.landmarks=%E5%A4%96%E6%BB%A9%E8%A1%97%E9%81%93%E4%B8%AD%E5%B1%B1%E4%B8%9C%E4%B8%80%E8%B7%AF1%E5%8F%B7"
            "&usa.address=2%E5%8F%B7%E6%A5%BC301&usa.mobile=13812345678&usa.linkman=%E7%8E%8B%E5%85%88%E7%94%9F"
            "&usa.is_default=0&usa.id=9001");
  // The page hears the refusal as -1.
  EXPECT_TRUE(hasLine("eval address updated: -1")) << out();
  EXPECT_TRUE(hasLine("map address refused")) << out();
  // A refused edit never pops the map screen.
  EXPECT_EQ(out().find("screen pop MapViewController"), std::string::npos) << out();
}

}  // namespace
