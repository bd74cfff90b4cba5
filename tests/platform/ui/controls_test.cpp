/*
 * Exercises the control layer: target-action dispatch on buttons and text fields, per-state button
 * values that fall back to the normal state, cached PNG and JPEG image data, label defaults, and
 * finding and driving views by tag or identifier. ActionLog is registered with the runtime under
 * the selectors "click:", "click" and "changed:", so controls reach it by selector name rather
 * than by a direct call. Each handler appends to the log's calls list, which the tests compare.
 * Tree builds a fresh small view hierarchy each time it is made, so every case in a loop starts
 * from the same state.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/foundation/value.h"
#include "platform/media/jpeg_codec.h"
#include "platform/media/png_codec.h"
#include "platform/ui/controls.h"

using ::testing::ElementsAre;

namespace {

// Records which actions arrived, with their senders.
class ActionLog : public rt::Object {
  RT_CLASS(ActionLog, rt::Object)
 public:
  // Selector names in the order they arrived; "changed:" entries have the sending field's text
  // appended.
  std::vector<std::string> calls;
  // Filled only by "click:", so its entries line up with the "click:" entries in calls.
  std::vector<rt::Id> senders;
  // Run at the end of "click:" when set, which lets a test act from inside a dispatch.
  std::function<void()> onClick;
};

}  // namespace

// The handlers whose selector ends in a colon take the sender as their one argument; the bare
// "click" takes none.
RT_DEFINE_CLASS(ActionLog, [](rt::ClassBuilder<ActionLog>& b) {
  b.method("click:", [](ActionLog& log, rt::Id sender) {
    log.calls.push_back("click:");
    log.senders.push_back(sender);
    if (log.onClick) log.onClick();
  });
  b.method("click", [](ActionLog& log) { log.calls.push_back("click"); });
  b.method("changed:", [](ActionLog& log, rt::Id sender) {
    // Reads the sending field's current text, so the entry shows what the field held when the
    // event was sent.
    log.calls.push_back("changed:" + ns::as<ui::TextField>(sender)->text());
  });
})

namespace {

// Adding the same target and selector twice for one event counts once, so one touch-up delivers
// one "click:"; the ValueChanged registration stays silent on touch-up.
TEST(Button, TouchUpInsidePerformsEachActionOnItsTarget) {
  auto button = ui::Button::buttonWithType(ui::ButtonType::System);
  auto log = std::make_shared<ActionLog>();
  auto other = std::make_shared<ActionLog>();
  button->addTarget(log, "click:", ui::kControlEventTouchUpInside);
  button->addTarget(log, "click:", ui::kControlEventTouchUpInside);  // kept once
  button->addTarget(other, "click", ui::kControlEventTouchUpInside);
  button->addTarget(log, "changed:", ui::kControlEventValueChanged);  // another event

  // The return value reports whether dispatch happened; once the button is disabled it is false
  // and calls stays at one entry.
  EXPECT_TRUE(button->sendActionsForTouchUpInside());
  EXPECT_THAT(log->calls, ElementsAre("click:"));
  EXPECT_EQ(log->senders[0], button);
  EXPECT_THAT(other->calls, ElementsAre("click"));
  // actionsForTarget filters by event, so the "changed:" registration for ValueChanged is not
  // listed.
  EXPECT_THAT(button->actionsForTarget(log, ui::kControlEventTouchUpInside), ElementsAre("click:"));

  button->setEnabled(false);
  EXPECT_FALSE(button->sendActionsForTouchUpInside());
  EXPECT_EQ(log->calls.size(), 1u);

  button->setEnabled(true);
  // Only log's pair is removed, so the third touch-up still reaches other, giving it two calls,
  // while log stays at one.
  button->removeTarget(log, "click:", ui::kControlEventTouchUpInside);
  button->sendActionsForTouchUpInside();
  EXPECT_EQ(log->calls.size(), 1u);
  EXPECT_EQ(other->calls.size(), 2u);
}

// Covers three dispatch edge cases: a target released before the touch, a selector the target does
// not answer, and an action that releases the button during its own dispatch.
TEST(Button, TargetsThatCannotHearAreSkippedAndAnActionMayDropTheButton) {
  auto parent = std::make_shared<ui::View>();
  auto log = std::make_shared<ActionLog>();
  std::weak_ptr<ui::Button> weak;
  {
    // Once this block ends, the parent's subview list and later the log's sender copy are the only
    // owners, which the final expired check relies on.
    auto button = std::make_shared<ui::Button>();
    weak = button;
    parent->addSubview(button);
    auto gone = std::make_shared<ActionLog>();
    button->addTarget(gone, "click:", ui::kControlEventTouchUpInside);
    gone.reset();  // targets are not owned
    // log answers no "noSuch:", so this entry is skipped and dispatch goes on to deliver "click:".
    button->addTarget(log, "noSuch:", ui::kControlEventTouchUpInside);
    button->addTarget(log, "click:", ui::kControlEventTouchUpInside);
  }
  // The action removes the button from the tree, dropping its last owner.
  log->onClick = [&] { weak.lock()->removeFromSuperview(); };
  // The temporary from weak.lock() keeps the button alive until this statement ends, so removing
  // it from its parent inside the action does not destroy it mid-dispatch.
  EXPECT_TRUE(weak.lock()->sendActionsForTouchUpInside());
  EXPECT_THAT(log->calls, ElementsAre("click:"));
  log->senders.clear();  // the log held the sender
  // With the parent's reference, the log's copy and the temporary all gone, nothing owns the
  // button.
  EXPECT_TRUE(weak.expired());
}

// An unset title reads as nullopt; a normal-state value answers for highlighted, disabled and any
// state without its own value, while a value set for a state wins.
TEST(Button, StateValuesFallBackToTheNormalState) {
  auto button = ui::Button::buttonWithType(ui::ButtonType::Custom);
  EXPECT_EQ(button->titleForState(ui::kControlStateNormal), std::nullopt);
  button->setTitle("点击重新加载", ui::kControlStateNormal);
  button->setTitleColor(ui::Color::black(), ui::kControlStateNormal);
  button->setImage(ui::Image::imageNamed("backLeft"), ui::kControlStateNormal);
  button->setTitle("Selected", ui::kControlStateSelected);
  EXPECT_EQ(button->titleForState(ui::kControlStateHighlighted), "点击重新加载");
  EXPECT_EQ(button->titleForState(ui::kControlStateSelected), "Selected");
  EXPECT_EQ(button->titleColorForState(ui::kControlStateDisabled), ui::Color::black());
  EXPECT_EQ(button->imageForState(ui::kControlStateHighlighted)->name(), "backLeft");
  // currentTitle follows the button's current state, which is normal until setSelected.
  EXPECT_EQ(button->currentTitle(), "点击重新加载");
  button->setSelected(true);
  EXPECT_EQ(button->currentTitle(), "Selected");
  // Clearing the selected-state title with nullopt brings back the fallback to the normal title.
  button->setTitle(std::nullopt, ui::kControlStateSelected);
  EXPECT_EQ(button->currentTitle(), "点击重新加载");
  // An empty name yields no image.
  EXPECT_EQ(ui::Image::imageNamed(""), nullptr);
  // The runtime reports its own registered class name, not the C++ type name.
  EXPECT_EQ(rt::classNameOf(button), "UIButton");
}

// Each file form is encoded once per image and kept; every caller still
// gets the encoder's bytes in data of its own.
TEST(Image, RepresentationsAreTheEncodersBytesInDataOfTheCallersOwn) {
  // A 9x7 bitmap with four bytes per pixel, 252 bytes; i * 29 wraps modulo 256 to vary the bytes,
  // e.g. byte 9 is 261 mod 256 = 5.
  media::Bitmap b{9, 7, std::vector<uint8_t>(9 * 7 * 4)};
  for (size_t i = 0; i < b.pixels.size(); ++i) b.pixels[i] = static_cast<uint8_t>(i * 29);
  auto image = ui::Image::imageWithBitmap(b);

  auto png = ui::ImagePNGRepresentation(image);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->bytes(), *media::encodePNG(b));
  // If the cache handed out its own buffer, this overwrite would show in the next call; the
  // equality below shows it does not.
  png->mutableBytes().assign(3, 0);  // the caller's to change
  auto again = ui::ImagePNGRepresentation(image);
  ASSERT_TRUE(again);
  // Each call returns a separate data object, yet with the same bytes.
  EXPECT_NE(again, png);
  EXPECT_EQ(again->bytes(), *media::encodePNG(b));

  // The JPEG kept is the one at the quality asked.
  for (double quality : {1.0, 0.0, 1.0}) {
    // Asking for 1.0, 0.0, then 1.0 again checks that data cached for one quality is never
    // returned for another.
    auto jpeg = ui::ImageJPEGRepresentation(image, quality);
    ASSERT_TRUE(jpeg) << quality;
    EXPECT_EQ(jpeg->bytes(), *media::encodeJPEG(b, quality)) << quality;
  }
  EXPECT_FALSE(ui::ImagePNGRepresentation(ui::Image::imageNamed("backLeft")));  // no pixels
  // A null image gives no data rather than failing.
  EXPECT_FALSE(ui::ImageJPEGRepresentation(nullptr, 1.0));
}

TEST(Label, DefaultsAndSettings) {
  ui::Label label(rt::Rect{{15, 120}, {160, 50}});
  EXPECT_EQ(label.numberOfLines(), 1);
  EXPECT_EQ(label.textAlignment(), ui::TextAlignment::Natural);
  EXPECT_EQ(label.fontSize(), ui::Label::kDefaultFontSize);
  EXPECT_EQ(label.textColor(), ui::Color::black());
  label.setText("网络数据请求失败请检查网络连接");
  label.setNumberOfLines(2);
  label.setTextAlignment(ui::TextAlignment::Center);
  EXPECT_EQ(label.text(), "网络数据请求失败请检查网络连接");
  EXPECT_EQ(label.numberOfLines(), 2);
  EXPECT_EQ(label.textAlignment(), ui::TextAlignment::Center);
}

// A small screen: root > panel > (button, field), and an image view on root.
struct Tree {
  // The members are created fresh for every Tree, so no state carries from one case to the next.
  rt::Ref<ui::View> root = std::make_shared<ui::View>();
  rt::Ref<ui::View> panel = std::make_shared<ui::View>();
  rt::Ref<ui::Button> button = std::make_shared<ui::Button>();
  rt::Ref<ui::TextField> field = std::make_shared<ui::TextField>();
  rt::Ref<ui::ImageView> image = std::make_shared<ui::ImageView>(ui::Image::imageNamed("loseNetworkCryImage"));
  rt::Ref<ActionLog> log = std::make_shared<ActionLog>();
  // Order matters for the tag search: the panel, and so the button, is added before the image, and
  // both carry tag 7.
  Tree() {
    root->addSubview(panel);
    panel->addSubview(button);
    panel->addSubview(field);
    root->addSubview(image);
    button->setTag(7);
    button->setAccessibilityIdentifier("reload");
    field->setAccessibilityIdentifier("search");
    image->setTag(7);  // the same tag later in the tree
    // The button's touch-up and the field's editing-changed event both report to the same log.
    button->addTarget(log, "click:", ui::kControlEventTouchUpInside);
    field->addTarget(log, "changed:", ui::kControlEventEditingChanged);
  }
};

TEST(FindAndDrive, FindsByTagOrIdentifierDepthFirst) {
  Tree t;
  EXPECT_EQ(ui::viewWithTag(t.root, 7), t.button);  // depth-first: the panel's button comes first
  EXPECT_EQ(ui::viewWithTag(t.root, 0), t.root);    // the root itself counts
  EXPECT_EQ(ui::viewWithTag(t.root, 99), nullptr);
  EXPECT_EQ(ui::viewWithAccessibilityIdentifier(t.root, "search"), t.field);
  // Searching for an empty identifier finds nothing here, although views without an identifier
  // exist in the tree.
  EXPECT_EQ(ui::viewWithAccessibilityIdentifier(t.root, ""), nullptr);
  EXPECT_EQ(ui::viewWithAccessibilityIdentifier(nullptr, "search"), nullptr);
  EXPECT_EQ(t.image->imageName(), "loseNetworkCryImage");
}

// Each case builds its own Tree, applies one change, then taps the button and types into the
// field; the log must hold both actions only in the visible, enabled case.
TEST(FindAndDrive, OnlyVisibleEnabledControlsReact) {
  struct Case {
    const char* name;
    std::function<void(Tree&)> arrange;
    bool reacts;
  };
  const Case cases[] = {
      {"visible", [](Tree&) {}, true},
      {"hidden itself", [](Tree& t) { t.button->setHidden(true); t.field->setHidden(true); }, false},
      {"hidden ancestor", [](Tree& t) { t.panel->setHidden(true); }, false},
      {"disabled", [](Tree& t) { t.button->setEnabled(false); t.field->setEnabled(false); }, false},
  };
  for (const auto& c : cases) {
    Tree t;
    c.arrange(t);
    EXPECT_EQ(ui::tapView(t.button), c.reacts) << c.name;
    // typeIntoView sends EditingChanged, so the log gets "changed:" followed by the field's new
    // text.
    EXPECT_EQ(ui::typeIntoView(t.field, "天安门"), c.reacts) << c.name;
    std::vector<std::string> expected;
    if (c.reacts) expected = {"click:", "changed:天安门"};
    EXPECT_EQ(t.log->calls, expected) << c.name;
  }
  Tree t;
  EXPECT_FALSE(ui::tapView(t.image));  // not a control
  // A button is not a text field, so typing into it is refused.
  EXPECT_FALSE(ui::typeIntoView(t.button, "x"));
  EXPECT_FALSE(ui::tapView(nullptr));
  t.field->setText("set in code");  // sends nothing
  EXPECT_TRUE(t.log->calls.empty());
}

}  // namespace
