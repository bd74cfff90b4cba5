// Interface files and table views: a description becomes views with their
// attributes, outlets, actions and awakeFromNib; a table shows the rows
// that fit, with cells made from an interface file and reused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/foundation/trace.h"
#include "platform/ui/attributed_string.h"
#include "platform/ui/controls.h"
#include "platform/ui/interface_file.h"
#include "platform/ui/layer.h"
#include "platform/ui/table_view.h"

using ::testing::ElementsAre;

namespace {

// A function-local static, so every awakeFromNib in every test appends to one list; tests clear it
// before use.
std::vector<std::string>& wakeLog() {
  static std::vector<std::string> log;
  return log;
}

// A bar with outlets (not owned) and an action, as an app's view would be.
class Bar : public ui::View {
  RT_CLASS(Bar, ui::View)
 public:
  // Weak, so an outlet connects to a view without keeping it alive; the first test checks that the
  // button dies once the other holders let go.
  std::weak_ptr<ui::Button> closeButton;
  std::weak_ptr<ui::TextField> field;
  int closes = 0;
  // Records whether both outlets were already set at wake time, which is how the test shows
  // connections come before awakeFromNib.
  void awakeFromNib() override {
    wakeLog().push_back("Bar " + std::string(closeButton.lock() && field.lock() ? "connected" : "unconnected"));
  }
};

// The owner: an outlet of its own.
class Owner : public rt::Object {
  RT_CLASS(Owner, rt::Object)
 public:
  // Also weak; the file connects the same field to this owner and to the bar.
  std::weak_ptr<ui::TextField> field;
  int saves = 0;
};

class Cell : public ui::TableViewCell {
  RT_CLASS(Cell, ui::TableViewCell)
 public:
  // Weak outlet to the label inside the cell's own file.
  std::weak_ptr<ui::Label> label;
  int reuses = 0;
  // Counts reuses, so a cell handed out again after one reload shows 1.
  void prepareForReuse() override { ++reuses; }
};

// A data source of `rows` rows of one section, remembering what it was asked.
class Rows : public rt::Object {
  RT_CLASS(Rows, rt::Object)
 public:
  // Row count reported for every section; the section argument is ignored below.
  int64_t rows = 0;
  // Kept so the cell callback can dequeue from the table that asks it.
  rt::Ref<ui::TableView> table;
  // asked lists the rows requested through cellForRow, selected the rows the delegate was told
  // were selected.
  std::vector<int64_t> asked, selected;
};

}  // namespace

// The property names must match the outlet names used in descriptions, and the action is
// registered under the selector the file uses.
RT_DEFINE_CLASS(Bar, [](rt::ClassBuilder<Bar>& b) {
  b.property("closeButton", &Bar::closeButton);
  b.property("field", &Bar::field);
  b.method("closeAction:", [](Bar& bar, rt::Id) { ++bar.closes; });
})
RT_DEFINE_CLASS(Owner, [](rt::ClassBuilder<Owner>& b) {
  b.property("field", &Owner::field);
  b.method("save:", [](Owner& o, rt::Id) { ++o.saves; });
})
RT_DEFINE_CLASS(Cell, [](rt::ClassBuilder<Cell>& b) { b.property("label", &Cell::label); })
RT_DEFINE_CLASS(Rows, [](rt::ClassBuilder<Rows>& b) {
  b.method("tableView:numberOfRowsInSection:", [](Rows& r, rt::Id, int64_t) { return r.rows; });
  b.method("tableView:cellForRowAtIndexPath:", [](Rows& r, rt::Id, rt::Ref<ui::IndexPath> path) -> rt::Id {
    r.asked.push_back(path->row());
    // Dequeues by the identifier passed to registerNib; if the result is not a Cell, rt::cast
    // gives null and no text is set.
    auto cell = rt::cast<Cell>(r.table->dequeueReusableCellWithIdentifier("RowCell"));
    if (cell) cell->label.lock()->setText("row " + std::to_string(path->row()));
    return cell;
  });
  b.method("tableView:didSelectRowAtIndexPath:",
           [](Rows& r, rt::Id, rt::Ref<ui::IndexPath> path) { r.selected.push_back(path->row()); });
})

namespace {

// The test's own view classes, registered before a file names them.
const bool kTouched = [] {
  // Calling classObject during static initialisation registers the class ahead of every test, so
  // descriptions naming Bar or Cell can resolve it.
  Bar::classObject();
  Cell::classObject();
  return true;
}();

// Two top-level objects: a spare view, then the bar with four subviews in the order button, field,
// switch, label. Connections refer to objects by id, and the source "owner" stands for the object
// passed to instantiateWithOwner. keyboardType is a raw number; the test expects 4 to map to
// NumberPad.
constexpr const char* kBarFile = R"({
  "objects": [
    {"class": "UIView", "id": "spare"},
    {"class": "Bar", "id": "bar", "frame": [10, 30, 355, 48], "backgroundColor": "#FFFFFF", "cornerRadius": 2,
     "accessibilityIdentifier": "searchBar",
     "subviews": [
       {"class": "UIButton", "id": "close", "frame": [315, 4, 40, 40], "image": "icon-close", "tag": 3},
       {"class": "UITextField", "id": "field", "placeholder": "小区/大厦/学校", "keyboardType": 4},
       {"class": "UISwitch", "id": "toggle", "on": true, "alpha": 0.5},
       {"class": "UILabel", "id": "label", "text": "地址", "textColor": "#33333380", "numberOfLines": 2}
     ]}
  ],
  "connections": [
    {"outlet": "closeButton", "source": "bar", "destination": "close"},
    {"outlet": "field", "source": "bar", "destination": "field"},
    {"outlet": "field", "source": "owner", "destination": "field"},
    {"action": "closeAction:", "source": "close", "destination": "bar", "event": "touchUpInside"},
    {"action": "save:", "source": "toggle", "destination": "owner", "event": "valueChanged"}
  ]
})";

// Loads the bar file with an owner, then checks attributes, outlets, the owner's connections,
// actions and the order of connecting and waking.
TEST(InterfaceFile, MakesTheViewsConnectsThemAndWakesThemAfterwards) {
  wakeLog().clear();
  auto nib = ui::Nib::nibWithDescription("Bar", kBarFile);
  ASSERT_TRUE(nib);
  auto owner = std::make_shared<Owner>();
  auto objects = nib->instantiateWithOwner(owner);
  // Only the two top-level objects are returned; the subviews are reached through the bar.
  ASSERT_EQ(objects.size(), 2u);
  auto bar = rt::cast<Bar>(objects.back());
  ASSERT_TRUE(bar);
  // The frame array is read as x, y, width, height.
  EXPECT_EQ(bar->frame(), (rt::Rect{{10, 30}, {355, 48}}));
  EXPECT_EQ(bar->backgroundColor(), ui::Color::white());
  EXPECT_EQ(bar->layer()->cornerRadius(), 2);
  ASSERT_EQ(bar->subviews().size(), 4u);
  auto close = bar->closeButton.lock();
  ASSERT_TRUE(close);
  EXPECT_EQ(close->superview(), bar);
  EXPECT_EQ(close->tag(), 3);
  EXPECT_EQ(close->imageForState(ui::kControlStateNormal)->name(), "icon-close");
  auto field = bar->field.lock();
  ASSERT_TRUE(field);
  // The file connects one field to both the bar and the owner, so both outlets point at the same
  // view.
  EXPECT_EQ(owner->field.lock(), field);
  EXPECT_EQ(field->placeholder(), "小区/大厦/学校");
  EXPECT_EQ(field->keyboardType(), ui::KeyboardType::NumberPad);
  auto label = rt::cast<ui::Label>(bar->subviews()[3]);
  EXPECT_EQ(label->text(), "地址");
  // "#33333380" is read as RGBA bytes: 0x33 / 255 = 0.2 for each colour channel and 0x80 = 128
  // over 255 for alpha.
  EXPECT_EQ(label->textColor(), (ui::Color{0.2, 0.2, 0.2, 128.0 / 255}));
  // Connections were made before anything woke.
  EXPECT_THAT(wakeLog(), ElementsAre("Bar connected"));

  // The tap goes through the touchUpInside connection to Bar's closeAction:.
  EXPECT_TRUE(ui::tapView(close));
  EXPECT_EQ(bar->closes, 1);
  auto toggle = rt::cast<ui::Switch>(bar->subviews()[2]);
  EXPECT_TRUE(toggle->isOn());
  // The switch's valueChanged connection targets the owner's save:.
  toggle->sendActionsForControlEvents(ui::kControlEventValueChanged);
  EXPECT_EQ(owner->saves, 1);

  // Each load makes new views; the outlets hold none of them alive.
  auto again = nib->instantiateWithOwner(nullptr);  // no owner: its connections are skipped
  EXPECT_NE(again.back(), objects.back());
  std::weak_ptr<ui::Button> weakClose = close;
  close.reset();
  objects.clear();
  bar.reset();
  // again holds only the second load's views, so this button expires as soon as the test's own
  // references go; the weak outlets keep nothing alive.
  EXPECT_TRUE(weakClose.expired());
}

// Each malformed description must yield no nib and write a message containing the case's reason to
// standard error.
TEST(InterfaceFile, AMalformedDescriptionLoadsNothing) {
  struct Case {
    const char* name;
    const char* json;
    const char* reason;
  };
  const Case cases[] = {
      {"not JSON", "{", "not a JSON object"},
      {"no objects", "{}", "no \"objects\""},
      {"unknown class", R"({"objects":[{"class":"NoSuchView","id":"a"}]})", "NoSuchView is no view class"},
      {"not a view", R"({"objects":[{"class":"NSString","id":"a"}]})", "NSString is no view class"},
      {"unknown attribute", R"({"objects":[{"class":"UIView","id":"a","colour":"#FFFFFF"}]})", "unknown attribute"},
      {"attribute of another kind", R"({"objects":[{"class":"UIView","id":"a","text":"x"}]})", "does not apply"},
      {"wrong type", R"({"objects":[{"class":"UIView","id":"a","frame":[0,0,1]}]})", "\"frame\" must be"},
      {"bad colour", R"({"objects":[{"class":"UIView","id":"a","backgroundColor":"white"}]})", "must be a colour"},
      {"twice the same id", R"({"objects":[{"class":"UIView","id":"a"},{"class":"UIView","id":"a"}]})", "used twice"},
      {"unknown id", R"({"objects":[{"class":"Bar","id":"a"}],"connections":[{"outlet":"field","source":"a","destination":"b"}]})",
       "unknown id \"b\""},
      {"no such outlet", R"({"objects":[{"class":"Bar","id":"a"}],"connections":[{"outlet":"menu","source":"a","destination":"a"}]})",
       "Bar has no outlet \"menu\""},
      {"action from a plain view", R"({"objects":[{"class":"Bar","id":"a"}],"connections":[{"action":"closeAction:","source":"a","destination":"a","event":"touchUpInside"}]})",
       "which is no control"},
      {"unknown event", R"({"objects":[{"class":"UIButton","id":"b"},{"class":"Bar","id":"a"}],"connections":[{"action":"closeAction:","source":"b","destination":"a","event":"tap"}]})",
       "no known \"event\""},
  };
  for (const auto& c : cases) {
    ns::Trace::Capture trace;  // the log line goes to the system log; only the answer is checked here
    // Standard error is captured around parsing so the rejection message can be searched.
    testing::internal::CaptureStderr();
    auto nib = ui::Nib::nibWithDescription("Broken", c.json);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(nib) << c.name;
    // Only a substring is checked, so the words around the reason are free to change.
    EXPECT_NE(log.find(c.reason), std::string::npos) << c.name << ": " << log;
  }
  // A name with no interface file loads an empty object list.
  EXPECT_TRUE(ui::loadNibNamed("NoSuchInterfaceFile", nullptr).empty());
}

// With a 100-point-tall table and 44-point rows, rows 0 to 2 are built: 0 to 44, 44 to 88, and 88
// to 132, which overlaps the bottom edge. The content height covers all 10 rows: 10 x 44 = 440.
TEST(TableView, ShowsTheRowsThatFitWithCellsFromTheInterfaceFileAndReusesThem) {
  auto nib = ui::Nib::nibWithDescription("RowCell", R"({
    "objects": [{"class": "Cell", "id": "cell", "subviews": [{"class": "UILabel", "id": "label"}]}],
    "connections": [{"outlet": "label", "source": "cell", "destination": "label"}]})");
  ASSERT_TRUE(nib);
  auto table = std::make_shared<ui::TableView>(rt::Rect{{10, 78}, {355, 100}});
  auto rows = std::make_shared<Rows>();
  rows->table = table;
  // The same Rows object serves as data source and as delegate.
  table->setDataSource(rows);
  table->setTableDelegate(rows);
  // Cells dequeued under "RowCell" are built from this nib.
  table->registerNib(nib, "RowCell");

  rows->rows = 10;
  table->reloadData();
  EXPECT_EQ(table->numberOfRowsInSection(0), 10);
  // 100 points hold three rows of 44 (the third in part).
  EXPECT_THAT(rows->asked, ElementsAre(0, 1, 2));
  auto cells = table->visibleCells();
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(rt::cast<Cell>(cells[2])->label.lock()->text(), "row 2");
  // Each cell spans the table's width and sits at y = row x 44; row 1 starts at 44.
  EXPECT_EQ(cells[1]->frame(), (rt::Rect{{0, 44}, {355, 44}}));
  EXPECT_EQ(cells[0]->reuseIdentifier(), "RowCell");
  EXPECT_EQ(table->contentSize().height, 440);

  EXPECT_TRUE(table->tapRowAtIndexPath(ui::IndexPath::indexPathForRow(1, 0)));
  EXPECT_FALSE(table->tapRowAtIndexPath(ui::IndexPath::indexPathForRow(7, 0)));  // not shown
  EXPECT_THAT(rows->selected, ElementsAre(1));
  EXPECT_TRUE(cells[1]->isSelected());
  // A hidden table refuses taps.
  table->setHidden(true);
  EXPECT_FALSE(table->tapRowAtIndexPath(ui::IndexPath::indexPathForRow(0, 0)));
  table->setHidden(false);

  // Reloading hands the same cells out again, reset.
  rows->rows = 2;
  // With two rows, both cells come from the three made before; each went through prepareForReuse
  // once and lost its selection.
  table->reloadData();
  auto again = table->visibleCells();
  ASSERT_EQ(again.size(), 2u);
  for (const auto& c : again) {
    EXPECT_TRUE(std::find(cells.begin(), cells.end(), c) != cells.end());
    EXPECT_FALSE(c->isSelected());
    EXPECT_EQ(rt::cast<Cell>(c)->reuses, 1);
  }
  // Reloading also clears the selected row.
  EXPECT_EQ(table->indexPathForSelectedRow(), nullptr);
  rows->rows = 0;
  table->reloadData();
  EXPECT_TRUE(table->visibleCells().empty());
  // With zero rows no cell stays behind as a subview.
  EXPECT_TRUE(table->subviews().empty());
}

TEST(AttributedText, ColoursRangesAndLabelsKeepOneKindOfText) {
  auto text = ui::AttributedString::make("天安门 北京市东城区");
  // The length counts characters, not bytes: 3 + 1 + 6 = 10.
  EXPECT_EQ(text->length(), 10u);
  EXPECT_TRUE(text->addForegroundColor(ui::Color::black(), {0, 3}));
  // {8, 3} would end at 11, past the length of 10, so the whole call is refused rather than
  // clipped.
  EXPECT_FALSE(text->addForegroundColor(ui::Color::white(), {8, 3}));  // past the end: nothing changes
  using Run = ui::AttributedString::Run;
  // The runs cover the whole text: the coloured {0, 3}, then an uncoloured {3, 7}.
  EXPECT_THAT(text->runs(), ElementsAre(Run{{0, 3}, ui::Color::black()}, Run{{3, 7}, std::nullopt}));
  EXPECT_EQ(text->foregroundColorAtIndex(2), ui::Color::black());
  // Index 10 is one past the end and reports no colour.
  EXPECT_EQ(text->foregroundColorAtIndex(10), std::nullopt);

  ui::Label label;
  label.setAttributedText(text);
  EXPECT_EQ(label.text(), "天安门 北京市东城区");
  label.setText("plain");
  // Setting plain text drops the attributed text, so a label holds one kind of text or the other.
  EXPECT_EQ(label.attributedText(), nullptr);
}

}  // namespace
