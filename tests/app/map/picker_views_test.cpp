// The picker's four views from their interface files in the app's
// resources: every outlet connected, the buttons reaching the delegate,
// and the looks their awakeFromNib gives them.
#include <gtest/gtest.h>

#include "app/map/ActionView.h"
#include "app/map/AddressTableView.h"
#include "app/map/SearchView.h"
#include "platform/ui/interface_file.h"
#include "platform/ui/layer.h"

namespace {

// Calling classObject on each view class during static initialization references the four classes,
// so they stay linked and can be found by the class names the interface files give; the lambda
// runs once and the bool only keeps its result.
const bool kTouched = [] {
  SearchView::classObject();
  ActionView::classObject();
  AddressTableView::classObject();
  AddressTableViewCell::classObject();
  return true;
}();

// Loads the named interface file with no owner and casts the last top-level object to V. An empty
// load records a failure and gives null, so each test's ASSERT_TRUE on the result stops it there.
template <class V>
rt::Ref<V> load(const char* name) {
  auto objects = ui::loadNibNamed(name, nullptr);
  EXPECT_FALSE(objects.empty()) << name;
  return objects.empty() ? nullptr : rt::cast<V>(objects.back());
}

// One recorder serves as both delegates and keeps every call as text, in order. sureAction adds
// the sender's class name, so a test can check which kind of view sent it.
struct Heard : SearchViewDelegate, ActionViewDelegate {
  std::vector<std::string> calls;
  void backAction() override { calls.push_back("back"); }
  void closeAction() override { calls.push_back("close"); }
  void sureAction(const rt::Id& sender) override { calls.push_back("sure " + rt::classNameOf(sender)); }
};

TEST(PickerViews, TheSearchBarIsConnectedStyledAndReachesItsDelegate) {
  auto bar = load<SearchView>(SearchView::kInterfaceFile);
  ASSERT_TRUE(bar);
  auto back = bar->backButton.lock(), close = bar->closeButton.lock();
  auto field = bar->inputTestField.lock();
  ASSERT_TRUE(back && close && field);
  EXPECT_EQ(field->superview(), bar);
  EXPECT_EQ(bar->backgroundColor(), ui::Color::white());
  EXPECT_EQ(bar->layer()->cornerRadius(), 2);
  EXPECT_FLOAT_EQ(bar->layer()->shadowOpacity(), 0.5F);
  EXPECT_EQ(bar->layer()->shadowColor(), (ui::Color{0.5, 0.5, 0.5, 1}));
  EXPECT_EQ(bar->layer()->shadowRadius(), 2);
  EXPECT_EQ(bar->layer()->shadowOffset(), (rt::Size{1, 1}));

  auto heard = std::make_shared<Heard>();
  bar->delegate = heard;
  ASSERT_TRUE(ui::tapView(back));
  ASSERT_TRUE(ui::tapView(close));
  EXPECT_EQ(heard->calls, (std::vector<std::string>{"back", "close"}));
  // Dropping the test's only reference lets the bar's delegate expire; the tap below must still go
  // through, with nothing left to record it.
  heard.reset();
  EXPECT_TRUE(ui::tapView(back));  // a delegate that is gone is not called
}

TEST(PickerViews, ThePanelStartsInvisibleWithItsCardNearTheBottom) {
  auto panel = load<ActionView>(ActionView::kInterfaceFile);
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->alpha(), 0);
  EXPECT_FALSE(panel->isHidden());
  EXPECT_EQ(panel->layer()->cornerRadius(), 2);
  auto card = panel->panelView.lock();
  auto sure = panel->sureButton.lock();
  ASSERT_TRUE(card && sure);
  // The card is inset 20 on each side and ends 20 above the bottom: on a 375 by 667 screen its
  // frame is origin (20, 347), size 335 by 300, so it ends at 647.
  const rt::Size screen = ui::Screen::main()->bounds().size;
  EXPECT_EQ(card->frame(), (rt::Rect{{20, screen.height - 320}, {screen.width - 40, 300}}));
  for (const auto& v : {rt::Ref<ui::View>(card), rt::Ref<ui::View>(sure)}) {
    EXPECT_EQ(v->layer()->cornerRadius(), 2);
    EXPECT_FLOAT_EQ(v->layer()->shadowOpacity(), 0.5F);
    EXPECT_EQ(v->layer()->shadowOffset(), (rt::Size{1, 1}));
  }
  for (const auto& f : {panel->addressTextField, panel->mobileTextField, panel->linkmanTextField})
    EXPECT_TRUE(f.lock()) << "text field";
  for (const auto& i : {panel->addressImageView, panel->mobileImageView, panel->linkImageView})
    EXPECT_TRUE(i.lock()) << "icon";
  ASSERT_TRUE(panel->isDefault.lock());

  auto heard = std::make_shared<Heard>();
  panel->delegate = heard;
  // The panel loads at alpha 0, as checked above; it is made opaque before its button is tapped.
  panel->setAlpha(1);
  ASSERT_TRUE(ui::tapView(sure));
  // The sender recorded is the tapped button itself, so its class name is what follows "sure".
  EXPECT_EQ(heard->calls, (std::vector<std::string>{"sure UIButton"}));
}

TEST(PickerViews, TheListDoesNotBounceAndItsCellShowsOneLabel) {
  auto list = load<AddressTableView>(AddressTableView::kInterfaceFile);
  ASSERT_TRUE(list);
  EXPECT_FALSE(list->bounces());
  auto cell = load<AddressTableViewCell>(AddressTableViewCell::kInterfaceFile);
  ASSERT_TRUE(cell);
  // The cell's one label is checked to be a direct subview of the cell.
  auto label = cell->addressLable.lock();
  ASSERT_TRUE(label);
  EXPECT_EQ(label->superview(), cell);
}

}  // namespace
