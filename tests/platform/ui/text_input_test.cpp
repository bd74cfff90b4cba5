// Editing: text fields as first responders with their delegate and
// editing actions, the keyboard notifications they cause, switches, and
// taps that reach controls or gesture recognisers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/foundation/notification_center.h"
#include "platform/ui/controls.h"
#include "platform/ui/gesture.h"
#include "platform/ui/keyboard.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Writes down every delegate call, editing action and keyboard
// notification, in the order they arrive.
class EditLog : public rt::Object {
  RT_CLASS(EditLog, rt::Object)
 public:
  std::vector<std::string> calls;
  bool allowBegin = true;
  bool allowChange = true;
  std::function<void(const rt::Ref<ui::TextField>&)> onBegin;

  static std::string nameOf(const rt::Id& field) { return ns::as<ui::TextField>(field)->accessibilityIdentifier(); }
  void note(std::string call) { calls.push_back(std::move(call)); }
};

// Delegate answering only the calls made after editing.
class Quiet : public rt::Object {
  RT_CLASS(Quiet, rt::Object)
};

}  // namespace

RT_DEFINE_CLASS(EditLog, [](rt::ClassBuilder<EditLog>& b) {
  b.method("textFieldShouldBeginEditing:", [](EditLog& l, rt::Id f) {
    l.note("shouldBegin " + EditLog::nameOf(f));
    return l.allowBegin;
  });
  b.method("textFieldDidBeginEditing:", [](EditLog& l, rt::Id f) {
    l.note("didBegin " + EditLog::nameOf(f));
    if (l.onBegin) l.onBegin(ns::as<ui::TextField>(f));
  });
  b.method("textField:shouldChangeCharactersInRange:replacementString:",
           [](EditLog& l, rt::Id f, rt::Range range, rt::Id text) {
             l.note("shouldChange " + EditLog::nameOf(f) + " " + std::to_string(range.location) + "+" +
                    std::to_string(range.length) + " " + ns::describe(text));
             return l.allowChange;
           });
  b.method("textFieldDidEndEditing:", [](EditLog& l, rt::Id f) { l.note("didEnd " + EditLog::nameOf(f)); });
  b.method("changed:", [](EditLog& l, rt::Id f) { l.note("changed " + ns::as<ui::TextField>(f)->text()); });
  b.method("began:", [](EditLog& l, rt::Id f) { l.note("began " + EditLog::nameOf(f)); });
  b.method("flipped:", [](EditLog& l, rt::Id s) { l.note(std::string("flipped ") + (ns::as<ui::Switch>(s)->isOn() ? "on" : "off")); });
  b.method("tapped:", [](EditLog& l, rt::Id r) { l.note("tapped " + ns::as<ui::GestureRecognizer>(r)->view()->accessibilityIdentifier()); });
  b.method("keyboard:", [](EditLog& l, rt::Id n) {
    auto note = ns::as<ns::Notification>(n);
    auto frame = ui::Keyboard::endFrameOf(note);
    l.note(std::string(note->name() == ui::kKeyboardWillShowNotification ? "show " : "hide ") +
           (frame ? std::to_string(static_cast<int>(frame->origin.y)) + "/" + std::to_string(static_cast<int>(frame->size.height))
                  : "?"));
  });
})
RT_DEFINE_CLASS_PLAIN(Quiet)

namespace {

// A screen with two fields and a switch, every call going to one log.
class Editing : public testing::Test {
 protected:
  void SetUp() override {
    root = std::make_shared<ui::View>(ui::Screen::main()->bounds());
    for (auto* f : {&search, &mobile}) {
      *f = std::make_shared<ui::TextField>();
      (*f)->setDelegate(log);
      (*f)->addTarget(log, "changed:", ui::kControlEventEditingChanged);
      (*f)->addTarget(log, "began:", ui::kControlEventEditingDidBegin);
      root->addSubview(*f);
    }
    search->setAccessibilityIdentifier("search");
    mobile->setAccessibilityIdentifier("mobile");
    for (const char* name : {ui::kKeyboardWillShowNotification, ui::kKeyboardWillHideNotification})
      ns::NotificationCenter::defaultCenter()->addObserver(log, "keyboard:", std::string(name), nullptr);
  }
  void TearDown() override {
    root->endEditing(true);
    ns::NotificationCenter::defaultCenter()->removeObserver(log);
  }

  rt::Ref<EditLog> log = std::make_shared<EditLog>();
  rt::Ref<ui::View> root;
  rt::Ref<ui::TextField> search, mobile;
  const int screenHeight = static_cast<int>(ui::Screen::main()->bounds().size.height);
  std::string at(double height) { return std::to_string(screenHeight - static_cast<int>(height)); }
};

TEST_F(Editing, BeginningMovingAndEndingAnnounceTheKeyboardAfterTheDelegate) {
  // The delegate picks the keyboard when editing begins; the keyboard that
  // comes up is that one.
  log->onBegin = [&](const rt::Ref<ui::TextField>& f) {
    f->setKeyboardType(f == mobile ? ui::KeyboardType::NumberPad : ui::KeyboardType::Default);
  };
  EXPECT_TRUE(search->becomeFirstResponder());
  EXPECT_TRUE(search->isFirstResponder());
  EXPECT_TRUE(mobile->becomeFirstResponder());  // editing moves on
  EXPECT_EQ(ui::View::firstResponder(), mobile);
  EXPECT_TRUE(root->endEditing(false));
  EXPECT_EQ(ui::View::firstResponder(), nullptr);
  EXPECT_FALSE(ui::Keyboard::isShown());

  const std::string full = std::to_string(static_cast<int>(ui::Keyboard::kFullHeight));
  const std::string pad = std::to_string(static_cast<int>(ui::Keyboard::kPadHeight));
  EXPECT_THAT(log->calls, ElementsAre("shouldBegin search", "didBegin search", "began search",
                                      "show " + at(ui::Keyboard::kFullHeight) + "/" + full, "shouldBegin mobile",
                                      "didEnd search", "didBegin mobile", "began mobile",
                                      "show " + at(ui::Keyboard::kPadHeight) + "/" + pad, "didEnd mobile",
                                      "hide " + std::to_string(screenHeight) + "/" + pad));
  // Nothing is edited any more: ending editing again announces nothing.
  log->calls.clear();
  EXPECT_TRUE(root->endEditing(true));
  EXPECT_TRUE(search->resignFirstResponder());
  EXPECT_THAT(log->calls, IsEmpty());
}

TEST_F(Editing, TypingBeginsEditingAndAsksBeforeChangingWhileCodeAsksNobody) {
  search->setText("天安");  // code: no call at all
  EXPECT_THAT(log->calls, IsEmpty());
  EXPECT_TRUE(ui::typeIntoView(search, "天安门"));
  EXPECT_EQ(search->text(), "天安门");
  // The whole old text (two UTF-16 units) is replaced.
  EXPECT_THAT(log->calls, ElementsAre("shouldBegin search", "didBegin search", "began search",
                                      testing::StartsWith("show "), "shouldChange search 0+2 天安门", "changed 天安门"));

  log->calls.clear();
  log->allowChange = false;
  EXPECT_TRUE(ui::typeIntoView(search, "x"));
  EXPECT_EQ(search->text(), "天安门");
  EXPECT_THAT(log->calls, ElementsAre("shouldChange search 0+3 x"));

  // A field whose delegate refuses to begin editing takes no typing.
  log->calls.clear();
  log->allowBegin = false;
  EXPECT_FALSE(ui::typeIntoView(mobile, "138"));
  EXPECT_EQ(mobile->text(), "");
  EXPECT_TRUE(search->isFirstResponder());
  EXPECT_THAT(log->calls, ElementsAre("shouldBegin mobile"));

  // Without a delegate that answers, every change goes through.
  auto quiet = std::make_shared<Quiet>();
  mobile->setDelegate(quiet);
  EXPECT_TRUE(ui::typeIntoView(mobile, "138"));
  EXPECT_EQ(mobile->text(), "138");
}

TEST_F(Editing, AFieldThatLeavesTheTreeOrCannotBeEditedStopsEditing) {
  ASSERT_TRUE(mobile->becomeFirstResponder());
  log->calls.clear();
  mobile->removeFromSuperview();
  EXPECT_FALSE(mobile->isFirstResponder());
  EXPECT_THAT(log->calls, ElementsAre("didEnd mobile", testing::StartsWith("hide ")));

  search->setEnabled(false);
  EXPECT_FALSE(search->becomeFirstResponder());
  EXPECT_FALSE(ui::tapView(search));
  // A plain view never becomes the first responder.
  EXPECT_FALSE(root->becomeFirstResponder());
  EXPECT_FALSE(ui::Keyboard::isShown());
}

TEST_F(Editing, TapsReachControlsFirstThenTheNearestTapRecogniser) {
  auto panel = std::make_shared<ui::View>();
  auto card = std::make_shared<ui::View>();
  auto toggle = std::make_shared<ui::Switch>();
  auto map = std::make_shared<ui::View>();
  root->addSubview(map);
  root->addSubview(panel);
  panel->addSubview(card);
  panel->addSubview(toggle);
  panel->setAccessibilityIdentifier("panel");
  map->setAccessibilityIdentifier("map");
  toggle->addTarget(log, "flipped:", ui::kControlEventValueChanged);
  auto panelTap = ui::TapGestureRecognizer::make(log, "tapped:");
  panel->addGestureRecognizer(panelTap);
  map->addGestureRecognizer(ui::TapGestureRecognizer::make(log, "tapped:"));
  auto doubleTap = ui::TapGestureRecognizer::make(log, "tapped:");
  doubleTap->setNumberOfTapsRequired(2);
  card->addGestureRecognizer(doubleTap);  // a single tap is not one for it

  EXPECT_TRUE(ui::tapView(card));    // swallowed by the panel's recogniser
  EXPECT_TRUE(ui::tapView(toggle));  // a control keeps its own tap
  EXPECT_TRUE(ui::tapView(map));
  EXPECT_TRUE(ui::tapView(mobile));  // a field begins editing
  EXPECT_TRUE(mobile->isFirstResponder());
  panelTap->setEnabled(false);
  EXPECT_FALSE(ui::tapView(card));   // nothing takes it now
  panel->setAlpha(0);                // a transparent panel takes no tap
  EXPECT_FALSE(ui::tapView(toggle));
  EXPECT_THAT(log->calls, testing::IsSupersetOf({"tapped panel", "flipped on", "tapped map"}));
  EXPECT_TRUE(toggle->isOn());
  toggle->setOn(false);  // code: no action
  EXPECT_EQ(std::count(log->calls.begin(), log->calls.end(), "flipped off"), 0);
  EXPECT_EQ(std::count(log->calls.begin(), log->calls.end(), "tapped panel"), 1);
}

}  // namespace
