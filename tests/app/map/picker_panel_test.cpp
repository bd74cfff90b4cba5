// The picker's contact panel: opening and closing with the edit button,
// the map's taps and moves and the keyboard, the fields' rules, and the
// confirmation: its checks in order with their shakes and alerts, the
// position an edit sends, and one request at a time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "platform/foundation/notification_center.h"
#include "platform/ui/alert_view.h"
#include "platform/ui/keyboard.h"
#include "tests/app/map/picker_support.h"

namespace {

using namespace pickertest;
using kits::SearchKind;
using M = MapViewController;

// Inside the region, with the user's address in the search field: ready
// to confirm.
class PanelTest : public PickerTest {
 protected:
  void openReady(const char* args = kAddInfo, int64_t mode = 0) {
    open(args, mode);
    locate(kUser, component("上海市", "上海市"));
  }
  std::vector<std::string> alertMessages() {
    std::vector<std::string> out;
    for (const auto& a : ui::AlertView::shownAlerts()) {
      EXPECT_EQ(a->title(), "提示");
      EXPECT_EQ(a->buttonTitleAtIndex(0), "确定");
      EXPECT_EQ(a->numberOfButtons(), 1);
      EXPECT_FALSE(a->delegate());
      out.push_back(a->message());
    }
    return out;
  }
};

TEST_F(PanelTest, TheEditButtonTogglesThePanelWithItsTransforms) {
  ui::ViewAnimationsForTesting::holdCompletions(true);
  openReady();
  ui::ViewAnimationsForTesting::flush();
  auto panel = picker->myView();
  ASSERT_EQ(panel->alpha(), 1);

  // Close: shrinking, the buttons back to full size; invisible at the end.
  ASSERT_TRUE(ui::tapView(picker->eidtButton()));
  EXPECT_EQ(panel->transform(), M::kPanelShrunk);
  EXPECT_FLOAT_EQ(picker->sheltLayer()->opacity(), 0);
  EXPECT_TRUE(ui::AffineTransformIsIdentity(picker->eidtButton()->transform()));
  EXPECT_TRUE(ui::AffineTransformIsIdentity(picker->positionButton()->transform()));
  EXPECT_EQ(panel->alpha(), 1);  // until the animation ends
  EXPECT_EQ(ui::ViewAnimationsForTesting::records().back().duration, 0.2);
  ui::ViewAnimationsForTesting::flush();
  EXPECT_EQ(panel->alpha(), 0);
  EXPECT_TRUE(ui::AffineTransformIsIdentity(panel->transform()));
  EXPECT_FALSE(picker->eidtButton()->isHidden());
  EXPECT_FALSE(ui::tapView(picker->myView()->sureButton.lock()));  // an invisible panel takes no taps

  // Open: from folded to full size in 0.3 seconds.
  ASSERT_TRUE(ui::tapView(picker->eidtButton()));
  EXPECT_EQ(ui::ViewAnimationsForTesting::records().back().duration, 0.3);
  EXPECT_EQ(panel->alpha(), 1);
  EXPECT_TRUE(ui::AffineTransformIsIdentity(panel->transform()));
  EXPECT_FLOAT_EQ(picker->sheltLayer()->opacity(), 0.3F);
  EXPECT_EQ(picker->eidtButton()->transform(), M::kEditButtonShrunk);
  EXPECT_EQ(picker->positionButton()->transform(), M::kPositionButtonShrunk);
}

TEST_F(PanelTest, TapsAndMovesOnTheMapCloseThePanelButTapsOnThePanelStayThere) {
  openReady();
  auto panel = picker->myView();
  // A tap on the panel's card goes to the panel's own recogniser.
  ASSERT_TRUE(ui::tapView(panel->panelView.lock()));
  drain();
  EXPECT_EQ(panel->alpha(), 1);

  ASSERT_TRUE(ui::tapView(picker->mapView()));
  drain();
  EXPECT_EQ(panel->alpha(), 0);

  ASSERT_TRUE(ui::tapView(picker->eidtButton()));
  EXPECT_EQ(panel->alpha(), 1);
  // A move by the user: the model tells the picker, and re-geocodes the centre.
  picker->mapView()->panByUser(kPlace);
  drain();
  EXPECT_EQ(panel->alpha(), 0);
  ASSERT_TRUE(modelSearch().answer(modelSearch().requests.size() - 1,
                                   reGeocode(component("上海市", "上海市", "外滩街道", "中山东一路"))));
  EXPECT_EQ(picker->coordinatess(), kPlace);
  EXPECT_EQ(picker->dragFlag(), 1);
  EXPECT_EQ(searchField()->text(), "外滩街道中山东一路");
}

TEST_F(PanelTest, TheKeyboardRaisesAndLowersThePanelAndTheSearchKeyboardClosesIt) {
  openReady();
  auto panel = picker->myView();
  ASSERT_TRUE(ui::tapView(mobileField()));
  EXPECT_EQ(mobileField()->keyboardType(), ui::KeyboardType::NumberPad);
  EXPECT_EQ(picker->keyboardHeight(), static_cast<int64_t>(ui::Keyboard::kPadHeight));
  EXPECT_EQ(panel->transform(), M::kPanelRaised);
  ASSERT_TRUE(ui::tapView(contactField()));
  EXPECT_EQ(contactField()->keyboardType(), ui::KeyboardType::Default);
  EXPECT_EQ(picker->keyboardHeight(), static_cast<int64_t>(ui::Keyboard::kFullHeight));
  window->endEditing(true);
  EXPECT_EQ(picker->keyboardHeight(), 0);
  EXPECT_TRUE(ui::AffineTransformIsIdentity(panel->transform()));

  // A height is recorded truncated to whole points.
  ns::NotificationCenter::defaultCenter()->postNotificationName(
      ui::kKeyboardWillShowNotification, nullptr,
      ns::dict({{ui::kKeyboardFrameEndUserInfoKey,
                 ns::ValueBox::make(rt::Value(rt::Rect{{0, 400}, {375, 258.9}}), rt::kRectEncoding)}}));
  EXPECT_EQ(picker->keyboardHeight(), 258);
  ns::NotificationCenter::defaultCenter()->postNotificationName(ui::kKeyboardWillHideNotification);

  // The search field's keyboard closes the open panel and records nothing.
  ASSERT_TRUE(ui::tapView(searchField()));
  EXPECT_EQ(picker->keyboardHeight(), 0);
  drain();
  EXPECT_EQ(panel->alpha(), 0);
  // With the panel closed, the search keyboard is recorded; the edit button
  // then only dismisses the keyboard, and a second press opens the panel.
  window->endEditing(true);
  ASSERT_TRUE(ui::tapView(searchField()));
  EXPECT_EQ(picker->keyboardHeight(), static_cast<int64_t>(ui::Keyboard::kFullHeight));
  ASSERT_TRUE(ui::tapView(picker->eidtButton()));
  EXPECT_FALSE(searchField()->isFirstResponder());
  EXPECT_EQ(panel->alpha(), 0);
  ASSERT_TRUE(ui::tapView(picker->eidtButton()));
  EXPECT_EQ(panel->alpha(), 1);
}

TEST_F(PanelTest, TheMobileFieldKeepsElevenCharactersAndNeverHalfOfOne) {
  openReady();
  ASSERT_TRUE(ui::typeIntoView(mobileField(), "138123456789"));
  EXPECT_EQ(mobileField()->text(), "13812345678");
  // Ten units and a character of two: the pair is not split.
  ASSERT_TRUE(ui::typeIntoView(mobileField(), "1381234567\xF0\x9F\x98\x80"));
  EXPECT_EQ(mobileField()->text(), "1381234567");
  ASSERT_TRUE(ui::typeIntoView(mobileField(), "电话13812345678"));
  EXPECT_EQ(mobileField()->text(), "电话138123456");
  // Set in code: no limit applied.
  mobileField()->setText("138123456789");
  EXPECT_EQ(mobileField()->text(), "138123456789");
}

TEST(CheckTelNumber, ElevenAsciiDigitsStartingOneThenThreeFiveSevenOrEight) {
  const std::pair<const char*, bool> cases[] = {
      {"13812345678", true},
      {"15912345678", true},
      {"17012345678", true},
      {"18612345678", true},
      {"113812345678", true},  // "1+" takes more than one 1
      {"138123456789", true},  // a second 3, 5, 7 or 8 makes room for twelve; the field keeps eleven
      {"14712345678", false},
      {"16612345678", false},
      {"19912345678", false},
      {"1381234567", false},    // ten digits
      {"148123456789", false},
      {"2381234567a", false},
      {"13812345６78", false},  // a full-width digit
      {"138١٢٣٤٥٦٧٨", false},   // Arabic-Indic digits
      {"", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(M::checkTelNumber(text), valid) << text;
}

TEST_F(PanelTest, ChecksRunInOrderAndTheFirstFailureEndsTheConfirmation) {
  struct Case {
    const char* name;
    std::string place, door, mobile, contact;
    const char* shaken;     // trace text of the shake, or ""
    const char* alert;      // the alert's message, or ""
  };
  const Case cases[] = {
      {"no place", "", "", "", "", "picker shakes the search bar", ""},
      {"no door number", "人民广场", "", "x", "", "picker shakes the door number", ""},
      {"two characters", "人民广场", "3楼", "", "", "", "门牌号要写详细哦!"},
      {"no mobile", "人民广场", "301室", "", "", "picker shakes the mobile number", ""},
      {"second digit 4", "人民广场", "301室", "14712345678", "", "", "号码格式不正确"},
      {"no contact", "人民广场", "301室", "13812345678", "", "picker shakes the contact", ""},
  };
  openReady();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ui::clearShownAlerts();
    const size_t before = trace.lines().size();
    searchField()->setText(c.place);
    doorField()->setText(c.door);
    mobileField()->setText(c.mobile);
    contactField()->setText(c.contact);
    ASSERT_TRUE(ui::tapView(confirmButton()));
    const std::vector<std::string> lines = trace.lines();
    std::vector<std::string> shakes;
    for (size_t i = before; i < lines.size(); ++i)
      if (lines[i].find("shakes") != std::string::npos) shakes.push_back(lines[i]);
    EXPECT_EQ(shakes, *c.shaken ? std::vector<std::string>{c.shaken} : std::vector<std::string>{});
    EXPECT_EQ(alertMessages(), *c.alert ? std::vector<std::string>{c.alert} : std::vector<std::string>{});
    EXPECT_TRUE(store->calls.empty());
    // Nothing the user entered is touched.
    EXPECT_EQ(doorField()->text(), c.door);
    EXPECT_EQ(mobileField()->text(), c.mobile);
  }
  // Three characters pass; the switch decides the default flag.
  ui::clearShownAlerts();
  doorField()->setText("301");
  contactField()->setText("王");
  picker->myView()->isDefault.lock()->setOn(true);
  ASSERT_TRUE(ui::tapView(confirmButton()));
  ASSERT_EQ(store->calls.size(), 1u);
  EXPECT_EQ(store->calls[0].address.isDefault, 1);
  EXPECT_TRUE(alertMessages().empty());
}

TEST_F(PanelTest, AShakeGoesOutAndBackTwiceThenHome) {
  openReady();
  ui::ViewAnimationsForTesting::holdCompletions(true);
  ui::ViewAnimationsForTesting::clear();
  doorField()->setText("");
  ASSERT_TRUE(ui::tapView(confirmButton()));
  auto field = doorField();
  auto icon = picker->myView()->addressImageView.lock();
  for (const auto& v : {rt::Ref<ui::View>(field), rt::Ref<ui::View>(icon)})
    EXPECT_EQ(v->transform(), ui::AffineTransformMakeTranslation(4, 0));
  auto records = ui::ViewAnimationsForTesting::records();
  ASSERT_EQ(records.size(), 2u);  // the field and its icon
  for (const auto& r : records) {
    EXPECT_EQ(r.duration, 0.07);
    EXPECT_EQ(r.delay, 0);
    EXPECT_EQ(r.options, ui::View::kAnimationOptionRepeat | ui::View::kAnimationOptionAutoreverse);
    EXPECT_EQ(r.repeatCount, 2);
  }
  ui::ViewAnimationsForTesting::flush();
  EXPECT_TRUE(ui::AffineTransformIsIdentity(field->transform()));
  EXPECT_TRUE(ui::AffineTransformIsIdentity(icon->transform()));
  records = ui::ViewAnimationsForTesting::records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[2].duration, 0.05);
  EXPECT_EQ(records[2].options, ui::View::kAnimationOptionBeginFromCurrentState);
}

TEST_F(PanelTest, TypingInTheSearchFieldWithoutAChoiceLeavesNoPosition) {
  openReady();
  ASSERT_TRUE(ui::typeIntoView(searchField(), "人民广场"));
  window->endEditing(true);
  drain();
  ASSERT_TRUE(ui::tapView(picker->eidtButton()));
  fillAndConfirm();
  EXPECT_TRUE(store->calls.empty());
  EXPECT_TRUE(trace.contains("picker shakes the search bar"));
}

TEST_F(PanelTest, ARequestWithoutACodeIsAnAddAndEveryConfirmationSendsItsOwn) {
  openReady();
  fillAndConfirm();
  ASSERT_EQ(store->calls.size(), 1u);
  EXPECT_FALSE(store->calls[0].update);
  // Two confirmations before the first answer send two requests: the button
  // stays enabled, and nothing waits for or merges the one that is out.
  EXPECT_TRUE(confirmButton()->isEnabled());
  ASSERT_TRUE(ui::tapView(confirmButton()));
  ASSERT_EQ(store->calls.size(), 2u);
  EXPECT_FALSE(store->calls[1].update);
  EXPECT_EQ(store->calls[1].address.lngLat, store->calls[0].address.lngLat);
  EXPECT_EQ(store->calls[1].address.mobile, store->calls[0].address.mobile);
}

// ---------------------------------------------------------------------------
// The position an edit sends

class EditPosition : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    openReady(kEditInfo, 1);
  }
  std::string sent() {
    EXPECT_EQ(store->calls.size(), 1u);
    if (store->calls.empty()) return "";
    EXPECT_TRUE(store->calls[0].update);
    EXPECT_EQ(store->calls[0].usaId, 9001);
    return store->calls[0].address.lngLat;
  }
  void confirm() {
    window->endEditing(true);
    drain();
    ASSERT_TRUE(ui::tapView(confirmButton()));
  }
};

TEST_F(EditPosition, UnmovedTheStoredSourceGoesBack) {
  confirm();
  EXPECT_EQ(sent(), "121.475,31.228");
  EXPECT_EQ(store->calls[0].address.landMarks, "人民广场");
}

TEST_F(EditPosition, ADragSendsTheMapsCentre) {
  picker->mapView()->panByUser(kPlace);
  drain();  // the move closed the panel
  ASSERT_TRUE(modelSearch().answer(modelSearch().requests.size() - 1,
                                   reGeocode(component("上海市", "上海市", "外滩街道", "中山东一路"))));
  ASSERT_TRUE(ui::tapView(picker->eidtButton()));
  confirm();
  EXPECT_EQ(sent(), "121.499800,31.239700");
}

// Typing in a panel field ends the choice's flag but not the choice: the edit
// sends the chosen place's position, not the stored one, because the name it
// sends is the chosen place's; the stored position would save that name at
// the old address's place.
TEST_F(EditPosition, AChosenPlaceKeepsItsPositionAfterAPanelFieldIsEdited) {
  search("外滩", {{"外滩", "上海市", "黄浦区", kPlace}});
  choose(0);
  ASSERT_TRUE(ui::typeIntoView(doorField(), "2号楼302"));
  EXPECT_FALSE(picker->isDidSelect());
  confirm();
  EXPECT_EQ(sent(), "121.499800,31.239700");
  EXPECT_EQ(store->calls[0].address.landMarks, "外滩");
  EXPECT_EQ(store->calls[0].address.address, "2号楼302");
}

TEST_F(EditPosition, TappingTheSearchFieldAfterAChoiceWithoutEditingKeepsItsPosition) {
  search("外滩", {{"外滩", "上海市", "黄浦区", kPlace}});
  choose(0);
  ASSERT_TRUE(ui::tapView(searchField()));
  window->endEditing(true);
  drain();
  ASSERT_TRUE(ui::tapView(picker->eidtButton()));
  confirm();
  EXPECT_EQ(sent(), "121.499800,31.239700");
  EXPECT_EQ(store->calls[0].address.landMarks, "外滩");
}

TEST_F(EditPosition, AnEditedPlaceNameAfterAChoiceNoLongerCarriesItsPosition) {
  search("外滩", {{"外滩", "上海市", "黄浦区", kPlace}});
  choose(0);
  ASSERT_TRUE(ui::typeIntoView(searchField(), "外滩源"));
  window->endEditing(true);
  drain();
  ASSERT_TRUE(ui::tapView(picker->eidtButton()));
  confirm();
  EXPECT_TRUE(store->calls.empty());
  EXPECT_TRUE(trace.contains("picker shakes the search bar"));
}

TEST_F(EditPosition, ThePositionButtonSendsTheUsersPositionWithItsAddress) {
  ASSERT_TRUE(ui::tapView(picker->eidtButton()));  // the panel closes; the button grows back
  drain();
  ASSERT_TRUE(ui::tapView(picker->positionButton()));
  ASSERT_TRUE(screenSearch().answer(latest(SearchKind::ReverseGeocode),
                                    reGeocode(component("上海市", "上海市", "南京东路街道", "外滩"))));
  ASSERT_TRUE(ui::tapView(picker->eidtButton()));
  confirm();
  EXPECT_EQ(sent(), "121.473700,31.230400");
  EXPECT_EQ(store->calls[0].address.landMarks, "南京东路街道外滩");
}

class EditWithout : public PanelTest {};

TEST_F(EditWithout, AFixAfterADragKeepsTheDraggedPosition) {
  open(kEditInfo, 1);
  picker->mapView()->panByUser(kPlace);  // before the user's first fix
  drain();
  ASSERT_TRUE(modelSearch().answer(modelSearch().requests.size() - 1,
                                   reGeocode(component("上海市", "上海市", "外滩街道", "中山东一路"))));
  locate(kUser, component("上海市", "上海市"));
  ASSERT_TRUE(ui::tapView(picker->eidtButton()));
  window->endEditing(true);
  drain();
  ASSERT_TRUE(ui::tapView(confirmButton()));
  ASSERT_EQ(store->calls.size(), 1u);
  EXPECT_EQ(store->calls[0].address.lngLat, "121.499800,31.239700");
  EXPECT_EQ(store->calls[0].address.landMarks, "外滩街道中山东一路");
}

TEST_F(EditWithout, NoSourceSendsTheStoredNumbersAndNeitherSendsNothing) {
  struct Case {
    const char* name;
    const char* lngLat;
    const char* sent;  // nullptr: nothing
  };
  const Case cases[] = {
      {"numbers, no source", R"({"lng":"121.475","lat":31.228})", "121.475000,31.228000"},
      {"empty source", R"({"lng":121.475,"lat":31.228,"source":""})", "121.475000,31.228000"},
      {"null source", R"({"lng":121.475,"lat":31.228,"source":null})", "121.475000,31.228000"},
      {"neither", R"({})", nullptr},
      {"empty texts", R"({"lng":"","lat":""})", nullptr},
      {"zeros, empty source", R"({"lng":0,"lat":0,"source":""})", nullptr},
      {"not an object", R"("121.475,31.228")", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store->calls.clear();
    std::string args = std::string(R"({"info":{"request_code":1,"region_limit":{"name":"上海","id":21},)") +
                       R"("address":{"id":"77","landmark":"人民广场","line":"2号楼301","mobile":"13812345678",)" +
                       R"("contact":"王先生","lng_lat":)" + c.lngLat + "}}}";
    open(args.c_str(), 1);
    locate(kUser, component("上海市", "上海市"));
    window->endEditing(true);
    drain();
    ASSERT_TRUE(ui::tapView(confirmButton()));
    if (c.sent) {
      ASSERT_EQ(store->calls.size(), 1u);
      EXPECT_EQ(store->calls[0].usaId, 77);
      EXPECT_EQ(store->calls[0].address.lngLat, c.sent);
    } else {
      EXPECT_TRUE(store->calls.empty());
      EXPECT_TRUE(trace.contains("picker shakes the search bar"));
    }
    nav->popViewControllerAnimated(false);
  }
}

TEST_F(EditWithout, AnEditWithoutAWholeAddressIdSendsNothing) {
  struct Case {
    const char* id;           // the JSON text of "address"."id"
    std::optional<int32_t> sent;  // nullopt: nothing goes out
  };
  const Case cases[] = {
      {"null", std::nullopt},
      {R"("abc")", std::nullopt},  // once read as 0: "usa.id=0" went out
      {R"("12abc")", std::nullopt},
      {R"("")", std::nullopt},
      {"12.5", std::nullopt},
      {"true", std::nullopt},
      {R"({"id":77})", std::nullopt},
      {"3000000000", std::nullopt},  // beyond 32 bits: would wrap to another id
      {R"("3000000000")", std::nullopt},
      {"77", 77},
      {"77.0", 77},
      {R"("77")", 77},
      {R"(" 77 ")", 77},
      {"2147483647", 2147483647},
      {R"("-3")", -3},  // a signed id, as the page gave it
      {"0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    store->calls.clear();
    const size_t before = trace.lines().size();
    open((std::string(R"({"info":{"request_code":1,"region_limit":{"name":"上海"},"address":{"id":)") + c.id +
          R"(,"landmark":"人民广场","line":"2号楼301","mobile":"13812345678","contact":"王先生",)" +
          R"("lng_lat":{"source":"121.475,31.228"}}}})")
             .c_str(),
         1);
    locate(kUser, component("上海市", "上海市"));
    window->endEditing(true);
    ASSERT_TRUE(ui::tapView(confirmButton()));
    if (c.sent) {
      ASSERT_EQ(store->calls.size(), 1u);
      EXPECT_EQ(store->calls[0].usaId, *c.sent);
    } else {
      EXPECT_TRUE(store->calls.empty());
      EXPECT_TRUE(confirmButton()->isEnabled());
      auto lines = trace.lines();
      EXPECT_TRUE(std::any_of(lines.begin() + static_cast<long>(before), lines.end(), [](const std::string& l) {
        return l.find("picker sends nothing: the stored address has no id") != std::string::npos;
      }));
    }
    nav->popViewControllerAnimated(false);
  }
}

}  // namespace
