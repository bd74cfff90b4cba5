// Table views, headless: rows of cells in sections, asked of a data source
// and reported to a delegate, both by operation name (neither owned), as on
// the platform:
//   data source  "numberOfSectionsInTableView:" (1 when not answered),
//                "tableView:numberOfRowsInSection:",
//                "tableView:cellForRowAtIndexPath:"
//   delegate     "tableView:didSelectRowAtIndexPath:"
// reloadData asks the data source again and shows a cell for every row
// that fits in the table's bounds (rows of rowHeight points from the top of
// the content, the content offset taken into account); cells of rows that
// left are kept for reuse under their reuse identifier. A cell is made from
// the interface file registered for its identifier when none is free.
// A person's tap on a shown row selects it and tells the delegate.
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/runtime/runtime.h"
#include "platform/ui/scroll_view.h"

namespace ui {

class Nib;

// A row's place: its section and its row in the section.
class IndexPath final : public rt::Object {
  RT_CLASS_NAMED(IndexPath, "NSIndexPath", rt::Object)
 public:
  IndexPath() = default;
  IndexPath(int64_t section, int64_t row) : section_(section), row_(row) {}
  static rt::Ref<IndexPath> indexPathForRow(int64_t row, int64_t section) {
    return std::make_shared<IndexPath>(section, row);
  }
  int64_t section() const { return section_; }
  int64_t row() const { return row_; }
  bool isEqual(const rt::Object* other) const override;
  size_t hash() const override { return static_cast<size_t>(section_ * 1000003 + row_); }
  std::string description() const override;

 private:
  int64_t section_ = 0;
  int64_t row_ = 0;
};

class TableViewCell : public View {
  RT_CLASS_NAMED(TableViewCell, "UITableViewCell", View)
 public:
  TableViewCell() = default;

  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  void setReuseIdentifier(std::string identifier) { reuseIdentifier_ = std::move(identifier); }
  bool isSelected() const { return selected_; }
  virtual void setSelected(bool selected, bool animated);
  // Called before the table hands the cell out again.
  virtual void prepareForReuse() {}

 private:
  std::string reuseIdentifier_;
  bool selected_ = false;
};

class TableView : public ScrollView {
  RT_CLASS_NAMED(TableView, "UITableView", ScrollView)
 public:
  static constexpr double kDefaultRowHeight = 44;
  static constexpr const char* kNumberOfSections = "numberOfSectionsInTableView:";
  static constexpr const char* kNumberOfRows = "tableView:numberOfRowsInSection:";
  static constexpr const char* kCellForRow = "tableView:cellForRowAtIndexPath:";
  static constexpr const char* kDidSelectRow = "tableView:didSelectRowAtIndexPath:";

  TableView() = default;
  explicit TableView(rt::Rect frame) : ScrollView(frame) {}

  rt::Id dataSource() const { return dataSource_.lock(); }
  void setDataSource(const rt::Id& dataSource) { dataSource_ = dataSource; }
  rt::Id tableDelegate() const { return tableDelegate_.lock(); }
  // The table's delegate; also its scroll view's delegate, as on the
  // platform.
  void setTableDelegate(const rt::Id& delegate) {
    tableDelegate_ = delegate;
    setDelegate(delegate);
  }
  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double height) { rowHeight_ = height; }

  // Cells for `identifier` are made from the interface file (its last
  // top-level object, which must be a cell).
  void registerNib(const rt::Ref<Nib>& nib, const std::string& identifier);
  // A free cell for the identifier, or a new one from its interface file;
  // nil when neither is there.
  rt::Ref<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);

  // Asks the data source again and shows the rows that fit.
  void reloadData();
  // What the last reloadData found.
  int64_t numberOfSections() const { return static_cast<int64_t>(rowCounts_.size()); }
  int64_t numberOfRowsInSection(int64_t section) const;
  // The shown cells, top first, and the cell of a shown row (nil otherwise).
  std::vector<rt::Ref<TableViewCell>> visibleCells() const;
  rt::Ref<TableViewCell> cellForRowAtIndexPath(const rt::Ref<IndexPath>& indexPath) const;

  // Selection in code: the delegate hears nothing.
  void selectRowAtIndexPath(const rt::Ref<IndexPath>& indexPath, bool animated);
  void deselectRowAtIndexPath(const rt::Ref<IndexPath>& indexPath, bool animated);
  rt::Ref<IndexPath> indexPathForSelectedRow() const { return selected_; }

  // A person's tap on a shown row of a visible table: the row is selected
  // and the delegate told. False when the row is not shown.
  bool tapRowAtIndexPath(const rt::Ref<IndexPath>& indexPath);

 private:
  struct Shown {
    rt::Ref<IndexPath> indexPath;
    rt::Ref<TableViewCell> cell;
  };
  void recycle(const rt::Ref<TableViewCell>& cell);

  std::weak_ptr<rt::Object> dataSource_;
  std::weak_ptr<rt::Object> tableDelegate_;
  double rowHeight_ = kDefaultRowHeight;
  std::map<std::string, rt::Ref<Nib>> nibs_;
  std::multimap<std::string, rt::Ref<TableViewCell>> reusable_;
  std::vector<int64_t> rowCounts_;
  std::vector<Shown> shown_;
  rt::Ref<IndexPath> selected_;
};

}  // namespace ui
