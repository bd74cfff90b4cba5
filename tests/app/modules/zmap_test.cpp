// The map module through the bridge, against the loopback stand-in of the
// API: which "open" requests push the picker, the save and update requests
// it sends for a confirmed address, and the page's answers and alerts for
// every outcome.
#include "app/modules/ZMap.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

#include "brivel/webview/HYJSBridge.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ui/alert_view.h"
#include "tests/app/map/picker_support.h"
#include "tests/app/modules/page_calls.h"
#include "tests/support/standin.h"

namespace {

using namespace pickertest;

constexpr const char* kSave = "/v4/saveaddr";
constexpr const char* kUpdate = "/v4/updateaddr";

class ZMapTest : public PickerTest {
 protected:
  void SetUp() override {
    PickerTest::SetUp();
    HYJSBridge::registClass(&ZMap::classObject(), std::string("ZMap"));
    ns::Settings::shared().setOverrideForTesting("api.base", ns::str(standIn.apiBase()));
    ns::Settings::shared().setOverrideForTesting("api.caFile", ns::str(standIn.caFile()));
    ns::UserDefaults::standard()->setObject(ns::str("user-token"), "token");
  }

  // The page calls "ZMap"."open"; answers the picker it pushed, if any.
  rt::Ref<MapViewController> openFromPage(const std::string& args) {
    // A picker counts as pushed only when the navigation stack grew. drain() first runs the
    // pending work that does the push.
    size_t before = nav->viewControllers().size();
    EXPECT_TRUE(page.call("ZMap", "open", args).empty());  // never answered at once
    drain();
    if (nav->viewControllers().size() == before) return nullptr;
    picker = rt::cast<MapViewController>(nav->topViewController());
    return picker;
  }
  // Opens, locates the user inside the region, fills the panel and
  // confirms; waits until the module has handled the API's outcome.
  void confirmFromPage(const std::string& args) {
    ASSERT_TRUE(openFromPage(args));
    locate(kUser, component("上海市", "上海市"));
    size_t outcomes = outcomeLines();
    fillAndConfirm("2号楼301", "13812345678", "王先生");
    ASSERT_TRUE(apptest::pump([&] { return outcomeLines() > outcomes; }, 10000)) << "no outcome";
    drain();
  }
  size_t outcomeLines() {
    size_t n = 0;
    // rfind at position 0 is a prefix test, and the bool adds 0 or 1 per line.
    for (const auto& line : trace.lines()) n += line.rfind("map address ", 0) == 0;
    return n;
  }

  support::StandIn standIn;
  apptest::PageCalls page;
};

// request_code may be absent, null or of the wrong type (add, mode 0), or 0 (add). It may also be
// 1 or "1" (edit, mode 1). Codes 2 and -1 push nothing. The region must be an object whose name is
// a string, while its id is optional. A pushed picker gets the page's web view and the region name
// as cityName, and is pushed animated.
TEST_F(ZMapTest, OpenPushesThePickerOnlyForAnAddOrAnEditWithARegionName) {
  struct Case {
    const char* name;
    const char* args;
    std::optional<int64_t> mode;  // nullopt: no picker
  };
  const Case cases[] = {
      {"no code: add", R"({"callbackId":1,"info":{"region_limit":{"name":"上海"}}})", 0},
      {"code 0", R"({"info":{"request_code":0,"region_limit":{"name":"上海","id":21}}})", 0},
      {"code 1: edit", R"({"info":{"request_code":1,"region_limit":{"name":"上海"},"address":{"id":5}}})", 1},
      {"code as text", R"({"info":{"request_code":"1","region_limit":{"name":"上海"}}})", 1},
      {"null code counts as none", R"({"info":{"request_code":null,"region_limit":{"name":"上海"}}})", 0},
      {"code of the wrong type", R"({"info":{"request_code":[1],"region_limit":{"name":"上海"}}})", 0},
      {"code 2", R"({"callbackId":1,"info":{"request_code":2,"region_limit":{"name":"上海"}}})", std::nullopt},
      {"code -1", R"({"info":{"request_code":-1,"region_limit":{"name":"上海"}}})", std::nullopt},
      {"no region name", R"({"callbackId":1,"info":{"region_limit":{"id":21}}})", std::nullopt},
      {"null region name", R"({"info":{"region_limit":{"name":null}}})", std::nullopt},
      {"region name a number", R"({"info":{"region_limit":{"name":21}}})", std::nullopt},
      {"region not an object", R"({"info":{"region_limit":"上海"}})", std::nullopt},
      {"info not an object", R"({"info":"上海"})", std::nullopt},
      {"no info", R"({"callbackId":1})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = openFromPage(c.args);
    EXPECT_EQ(opened != nullptr, c.mode.has_value());
    if (opened) {
      EXPECT_EQ(opened->updateSaveFlag, *c.mode);
      EXPECT_EQ(opened->hyWebView, page.view);
      EXPECT_TRUE(nav->lastTransition().animated);
      EXPECT_EQ(opened->cityName, "上海");
      // Popping returns the stack to its former size, so the next case's size check in
      // openFromPage starts from the main screen.
      nav->popViewControllerAnimated(false);
    }
  }
  // No open call, pushed or not, ever answers the page.
  EXPECT_TRUE(page.heard().empty());
}

// Each value is percent-encoded on its own, so the landmark's '&' and '=' become %26 and %3D and
// cannot add a parameter. The ',' in lng_lat becomes %2C, and '#', '%' and the space are encoded
// too. A negative city id is written as "-21", maptype is always 1, and an empty linkman leaves
// "usa.linkman=". The update URL is the same query with &usa.id=9001 appended.
TEST_F(ZMapTest, RequestsCarryEachValueEncodedOnItsOwnInTheirOrder) {
  ZMap::Address a;
  a.cityId = -21;
  a.lngLat = "121.473700,31.230400";
  a.landMarks = "人民广场&usa.id=1";
  a.address = "2#301 100%";
  a.mobile = "13812345678";
  a.linkMan = "";  // never "(null)"
  a.isDefault = 1;
  const std::string query =
      "?usa.city_id=-21&usa.maptype=1&usa.lng_lat=121.473700%2C31.230400"
      "&usa.landmarks=%E4%BA%BA%E6%B0%91%E5%B9%BF%E5%9C%BA%26usa.id%3D1&usa.address=2%23301%20100%25"
      "&usa.mobile=13812345678&usa.linkman=&usa.is_default=1";
  EXPECT_EQ(ZMap::saveURL(a), standIn.apiBase() + kSave + query);
  EXPECT_EQ(ZMap::updateURL(9001, a), standIn.apiBase() + kUpdate + query + "&usa.id=9001");
  // Six decimals as "%f" writes them: 121.0000004 becomes 121.000000 and 1e-7 becomes 0.000000.
  EXPECT_EQ(MapViewController::positionText(121.4737, 31.2304), "121.473700,31.230400");
  EXPECT_EQ(MapViewController::positionText(121.0000004, 1e-7), "121.000000,0.000000");
  // Every digit of the integer part, as "%f" writes it.
  char big[400];
  // 1e300 under "%f" has 301 integer digits, so the buffer is sized well above that.
  std::snprintf(big, sizeof big, "%f,%f", 1e300, -1.5);
  EXPECT_EQ(MapViewController::positionText(1e300, -1.5), big);
}

TEST_F(ZMapTest, PositionsAreWrittenWithAPointWhateverTheProcessLocale) {
  // The old locale name is copied because a later setlocale call may overwrite the text it
  // returned.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
    GTEST_SKIP() << "no German locale on this machine";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5");  // the locale is in force
  // The result is taken under the German locale and the old locale is restored before comparing,
  // so later tests run under the old locale.
  std::string text = MapViewController::positionText(121.4737, 31.2304);
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(text, "121.473700,31.230400");
}

// A success of 1 or "1" answers code 1 and pops the picker. Any other reply answers code 0 and
// leaves the picker open with confirm enabled. Either way the answer carries the address record,
// and no alert is shown.
TEST_F(ZMapTest, AnAcceptedSaveClosesThePickerAndAnswersWithTheRecord) {
  struct Case {
    const char* name;
    support::Answer answer;
    int code;
    bool popped;
  };
  const Case cases[] = {
      {"success 1", support::Answer::json(200, R"({"success":1})"), 1, true},
      {"success as text", support::Answer::json(200, R"({"success":"1"})"), 1, true},
      {"success 0", support::Answer::json(200, R"({"success":0,"msg":"地址已存在"})"), 0, false},
      {"no success", support::Answer::json(200, R"({"msg":"OK"})"), 0, false},
      {"not an object", support::Answer::json(200, R"([1])"), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standIn.setAnswer(kSave, c.answer);
    size_t heard = page.heard().size();
    confirmFromPage(R"({"callbackId":7,"info":{"region_limit":{"name":"上海","id":21}}})");
    auto request = standIn.requestsTo(kSave).back();
    EXPECT_EQ(request.method, "GET");
    // The landmark comes from the located address component, and is_default is 0 for a new
    // address.
    EXPECT_EQ(request.target,
              std::string(kSave) +
                  "?usa.city_id=21&usa.maptype=1&usa.lng_lat=121.473700%2C31.230400"
                  "&usa.landmarks=%E4%BA%BA%E6%B0%91%E5%B9%BF%E5%9C%BA%E8%A1%97%E9%81%93%E5%8D%97%E4%BA%AC%E4%B8%9C%E8%B7%AF"
                  "&usa.address=2%E5%8F%B7%E6%A5%BC301&usa.mobile=13812345678"
                  "&usa.linkman=%E7%8E%8B%E5%85%88%E7%94%9F&usa.is_default=0");
    EXPECT_EQ(request.header("Zolvan-Token"), "user-token");
    // An Authorization header must be present; its value is not checked.
    EXPECT_TRUE(request.header("Authorization"));

    auto answers = page.heard();
    ASSERT_EQ(answers.size(), heard + 1);
    EXPECT_EQ(answers.back().id, "7");
    auto expected = ns::JSON::parse(std::string(R"({"code":)") + std::to_string(c.code) +
                                    R"(,"address":{"landmark":"人民广场街道南京东路","line":"2号楼301",)"
                                    R"("mobile":"13812345678","contact":"王先生","lng_lat":"121.473700,31.230400",)"
                                    R"("defaulted":0}})");
    EXPECT_TRUE(ns::equalObjects(answers.back().value, expected)) << answers.back().json;
    // A size of 1 means only the main screen is left.
    EXPECT_EQ(nav->viewControllers().size(), c.popped ? 1u : 2u);
    EXPECT_TRUE(ui::AlertView::shownAlerts().empty());
    if (!c.popped) {
      EXPECT_TRUE(confirmButton()->isEnabled());  // the user may confirm again
      nav->popViewControllerAnimated(false);
    }
  }
}

// A second tap while the first request is in flight sends a second request, and both are answered
// with code 1 under the same callback id.
TEST_F(ZMapTest, TwoConfirmationsBeforeTheFirstAnswerSendTwoRequestsAndAnswerTwice) {
  standIn.setAnswer(kSave, support::Answer::json(200, R"({"success":1})"));
  ASSERT_TRUE(openFromPage(R"({"callbackId":7,"info":{"region_limit":{"name":"上海","id":21}}})"));
  locate(kUser, component("上海市", "上海市"));
  size_t outcomes = outcomeLines();
  size_t heard = page.heard().size();
  fillAndConfirm("2号楼301", "13812345678", "王先生");
  // The second tap comes before the API has answered the first.
  ASSERT_EQ(outcomeLines(), outcomes);
  ASSERT_TRUE(ui::tapView(confirmButton()));
  ASSERT_TRUE(apptest::pump([&] { return outcomeLines() >= outcomes + 2; }, 10000)) << "not two outcomes";
  drain();
  EXPECT_EQ(standIn.requestsTo(kSave).size(), 2u);
  auto answers = page.heard();
  ASSERT_EQ(answers.size(), heard + 2);
  for (size_t i = heard; i < answers.size(); ++i) {
    EXPECT_EQ(answers[i].id, "7");
    EXPECT_EQ(apptest::intOf(answers[i].dict(), "code"), 1);
  }
  // Each accepted request pops the top of the stack; the second found only
  // the main screen there and left it.
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

// An edit answers only {"code":...}. A success of 1 gives 1 and pops the picker. A success of 2,
// or a reply that is not an object, gives -1 and leaves the picker for the test to pop.
TEST_F(ZMapTest, AnEditAnswersOnlyTheCode) {
  const std::pair<support::Answer, int> cases[] = {
      {support::Answer::json(200, R"({"success":1})"), 1},
      {support::Answer::json(200, R"({"success":2})"), -1},
      {support::Answer::json(200, R"("1")"), -1},
  };
  for (const auto& [answer, code] : cases) {
    standIn.setAnswer(kUpdate, answer);
    confirmFromPage(kEditInfo);
    // The first 30 characters are exactly "/v4/updateaddr?usa.city_id=21&": 14 for the path and 16
    // for the first parameter.
    EXPECT_EQ(standIn.requestsTo(kUpdate).back().target.substr(0, 30), "/v4/updateaddr?usa.city_id=21&");
    std::string target = standIn.requestsTo(kUpdate).back().target;
    EXPECT_TRUE(target.ends_with("&usa.id=9001")) << target;
    // The edited address's position is sent as 121.475,31.228, not in six-decimal form.
    EXPECT_NE(target.find("&usa.lng_lat=121.475%2C31.228&"), std::string::npos) << target;
    auto last = page.heard().back();
    EXPECT_EQ(last.id, "8");
    EXPECT_TRUE(ns::equalObjects(last.value, ns::dict({{"code", ns::num(code)}}))) << last.json;
    if (code != 1) nav->popViewControllerAnimated(false);
    EXPECT_EQ(nav->viewControllers().size(), 1u);
  }
}

// Whatever the failure (an error status, a body without msg, non-JSON, a closed connection), the
// page gets code -1 with the address. One alert then shows the server's msg under "提示" with a "确定"
// button. A numeric msg such as 42 is shown as "42", and a missing one as "".
TEST_F(ZMapTest, AFailedRequestAnswersMinusOneThenShowsTheServersMessage) {
  struct Case {
    const char* name;
    support::Answer answer;
    const char* message;
  };
  const Case cases[] = {
      {"message", support::Answer::json(400, R"({"msg":"手机号码不正确"})"), "手机号码不正确"},
      {"message a number", support::Answer::json(500, R"({"msg":42})"), "42"},
      {"no message", support::Answer::serverError(R"({"error":"x"})"), ""},
      {"not JSON", support::Answer::wrongContentType(), ""},
      {"cut off", support::Answer::closed(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::clearShownAlerts();
    standIn.setAnswer(kSave, c.answer);
    confirmFromPage(kAddInfo);
    auto last = page.heard().back();
    EXPECT_EQ(apptest::intOf(last.dict(), "code"), -1);
    EXPECT_TRUE(last.dict()->objectForKey("address"));
    auto alerts = ui::AlertView::shownAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "提示");
    EXPECT_EQ(alerts[0]->message(), c.message);
    EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), "确定");
    EXPECT_EQ(nav->viewControllers().size(), 2u);  // only an accepted address closes the picker
    EXPECT_TRUE(confirmButton()->isEnabled());
    nav->popViewControllerAnimated(false);
  }
}

TEST_F(ZMapTest, WithoutACallbackIdTheAddressIsStillStoredAndThePickerClosed) {
  // With no token stored, the request must carry no Zolvan-Token header at all, not an empty one.
  ns::UserDefaults::standard()->removeObjectForKey("token");
  size_t heard = page.heard().size();
  confirmFromPage(R"({"info":{"region_limit":{"name":"上海","id":21}}})");
  EXPECT_EQ(standIn.requestsTo(kSave).size(), 1u);
  EXPECT_EQ(standIn.requestsTo(kSave).back().headerCount("Zolvan-Token"), 0u);
  // Without a callbackId nothing is answered, yet the save is sent and the accepted reply still
  // pops the picker.
  EXPECT_EQ(page.heard().size(), heard);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

}  // namespace
