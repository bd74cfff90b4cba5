/*
 * Lays out a table's visible rows from a data source. reloadData asks for the counts, builds cells
 * only for rows inside the viewport, and records them with their index paths for lookup, selection
 * and taps. dequeueReusableCellWithIdentifier hands out a recycled cell of that identifier first,
 * or else a fresh one from the registered interface file. The selection is kept as one index path,
 * apart from which cells exist.
 */
#include "platform/ui/table_view.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/dispatch.h"
#include "platform/ui/controls.h"
#include "platform/ui/interface_file.h"

namespace ui {

bool IndexPath::isEqual(const rt::Object* other) const {
  // Equal only to another IndexPath with the same section and row; a null or other object is
  // unequal.
  auto* o = dynamic_cast<const IndexPath*>(other);
  return o && o->section_ == section_ && o->row_ == row_;
}

std::string IndexPath::description() const {
  return "<NSIndexPath {length = 2, path = " + std::to_string(section_) + " - " + std::to_string(row_) + "}>";
}

void TableViewCell::setSelected(bool selected, bool) { selected_ = selected; }

// ---------------------------------------------------------------------------

void TableView::registerNib(const rt::Ref<Nib>& nib, const std::string& identifier) {
  // Registering null forgets the identifier's interface file.
  if (nib)
    nibs_[identifier] = nib;
  else
    nibs_.erase(identifier);
}

rt::Ref<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
  if (auto it = reusable_.find(identifier); it != reusable_.end()) {
    rt::Ref<TableViewCell> cell = it->second;
    reusable_.erase(it);
    // A reused cell is reset before it goes back to the caller.
    cell->prepareForReuse();
    return cell;
  }
  auto nib = nibs_.find(identifier);
  if (nib == nibs_.end()) return nullptr;
  auto objects = nib->second->instantiateWithOwner(nullptr);
  // Takes the file's last top-level object; if that is not a table cell, a log line is written and
  // null is returned.
  auto cell = objects.empty() ? nullptr : rt::cast<TableViewCell>(objects.back());
  if (!cell) {
    dispatch::systemLog("the interface file " + nib->second->name() + " holds no table cell last");
    return nullptr;
  }
  // The tag lets recycle pool the cell under the same identifier.
  cell->setReuseIdentifier(identifier);
  return cell;
}

void TableView::recycle(const rt::Ref<TableViewCell>& cell) {
  cell->removeFromSuperview();
  cell->setSelected(false, false);
  // A cell without an identifier is dropped rather than pooled.
  if (!cell->reuseIdentifier().empty()) reusable_.emplace(cell->reuseIdentifier(), cell);
}

void TableView::reloadData() {
  rt::Id keep = self();
  // Every shown cell goes back to the pool and the selection is forgotten before the data source
  // is asked again.
  for (auto& s : shown_) recycle(s.cell);
  shown_.clear();
  rowCounts_.clear();
  selected_ = nullptr;
  rt::Id source = dataSource();
  if (!source) return;

  auto count = [&](const char* operation, std::initializer_list<rt::Value> args, int64_t otherwise) -> int64_t {
    if (!rt::respondsTo(source, operation)) return otherwise;
    // A missing method gives the fallback (one section, zero rows); a negative answer counts as
    // zero.
    return std::max<int64_t>(0, rt::valueAsInt(rt::send(source, operation, args)));
  };
  int64_t sections = count(kNumberOfSections, {rt::Value(keep)}, 1);
  for (int64_t s = 0; s < sections; ++s) rowCounts_.push_back(count(kNumberOfRows, {rt::Value(keep), rt::Value(s)}, 0));

  // A row height of zero or less uses kDefaultRowHeight.
  const double height = rowHeight_ > 0 ? rowHeight_ : kDefaultRowHeight;
  const double width = bounds().size.width;
  const double top = contentOffset().y;
  const double bottom = top + bounds().size.height;
  double sectionTop = 0;
  for (int64_t s = 0; s < static_cast<int64_t>(rowCounts_.size()) && sectionTop < bottom; ++s) {
    const int64_t rows = rowCounts_[static_cast<size_t>(s)];
    // The first row reaching into the viewport: with height 44, offset 100 and section top 0,
    // floor(100 / 44) is 2, the row spanning 88 to 132.
    int64_t first = std::max<int64_t>(0, static_cast<int64_t>(std::floor((top - sectionTop) / height)));
    for (int64_t r = first; r < rows; ++r) {
      double y = sectionTop + static_cast<double>(r) * height;
      // A row starting at or below the bottom ends the section: with a bottom of 580, row 13 at
      // 572 is built and row 14 at 616 stops.
      if (y >= bottom) break;
      auto indexPath = IndexPath::indexPathForRow(r, s);
      rt::Value made = rt::respondsTo(source, kCellForRow)
                           ? rt::send(source, kCellForRow, {rt::Value(keep), rt::Value(rt::Id(indexPath))})
                           : rt::Value{};
      auto* id = std::get_if<rt::Id>(&made);
      auto cell = id ? rt::cast<TableViewCell>(*id) : nullptr;
      if (!cell) {
        dispatch::systemLog("the table's data source gave no cell for " + indexPath->description());
        // A missing cell leaves a gap; later rows are still built.
        continue;
      }
      cell->setFrame(rt::Rect{{0, y}, {width, height}});
      addSubview(cell);
      shown_.push_back({indexPath, cell});
    }
    sectionTop += static_cast<double>(rows) * height;
  }
  double total = 0;
  // The content height counts every row, shown or not: 3 and 5 rows at 44 give 352.
  for (int64_t rows : rowCounts_) total += static_cast<double>(rows) * height;
  setContentSize(rt::Size{width, total});
}

int64_t TableView::numberOfRowsInSection(int64_t section) const {
  // A section out of range answers zero.
  if (section < 0 || section >= numberOfSections()) return 0;
  return rowCounts_[static_cast<size_t>(section)];
}

std::vector<rt::Ref<TableViewCell>> TableView::visibleCells() const {
  std::vector<rt::Ref<TableViewCell>> out;
  for (const auto& s : shown_) out.push_back(s.cell);
  return out;
}

rt::Ref<TableViewCell> TableView::cellForRowAtIndexPath(const rt::Ref<IndexPath>& indexPath) const {
  for (const auto& s : shown_)
    if (indexPath && s.indexPath->isEqual(indexPath.get())) return s.cell;
  return nullptr;
}

void TableView::selectRowAtIndexPath(const rt::Ref<IndexPath>& indexPath, bool animated) {
  // The old selection is cleared even when the new path turns out invalid.
  if (selected_) deselectRowAtIndexPath(selected_, animated);
  if (!indexPath || indexPath->section() < 0 || indexPath->row() < 0 ||
      indexPath->row() >= numberOfRowsInSection(indexPath->section()))
    return;
  // Kept even when the row has no built cell; only a shown cell is marked.
  selected_ = indexPath;
  if (auto cell = cellForRowAtIndexPath(indexPath)) cell->setSelected(true, animated);
}

void TableView::deselectRowAtIndexPath(const rt::Ref<IndexPath>& indexPath, bool animated) {
  // Only the currently selected path deselects.
  if (!indexPath || !selected_ || !selected_->isEqual(indexPath.get())) return;
  if (auto cell = cellForRowAtIndexPath(selected_)) cell->setSelected(false, animated);
  selected_ = nullptr;
}

bool TableView::tapRowAtIndexPath(const rt::Ref<IndexPath>& indexPath) {
  // A tap needs the table visible and the row built; the row is selected without animation before
  // the delegate hears of it.
  if (!isVisible(*this) || !cellForRowAtIndexPath(indexPath)) return false;
  rt::Id keep = self();
  selectRowAtIndexPath(indexPath, false);
  rt::Id delegate = tableDelegate();
  if (delegate && rt::respondsTo(delegate, kDidSelectRow))
    rt::send(delegate, kDidSelectRow, {rt::Value(keep), rt::Value(rt::Id(indexPath))});
  return true;
}

}  // namespace ui

RT_DEFINE_CLASS(ui::IndexPath, [](rt::ClassBuilder<ui::IndexPath>& b) {
  b.method("section", &ui::IndexPath::section);
  b.method("row", &ui::IndexPath::row);
  b.classMethod("indexPathForRow:inSection:", &ui::IndexPath::indexPathForRow);
})

RT_DEFINE_CLASS(ui::TableViewCell, [](rt::ClassBuilder<ui::TableViewCell>& b) {
  b.method("isSelected", &ui::TableViewCell::isSelected);
  b.method("setSelected:animated:", &ui::TableViewCell::setSelected);
})

RT_DEFINE_CLASS(ui::TableView, [](rt::ClassBuilder<ui::TableView>& b) {
  b.method("dataSource", &ui::TableView::dataSource);
  b.method("setDataSource:", &ui::TableView::setDataSource);
  b.method("delegate", &ui::TableView::tableDelegate);
  b.method("setDelegate:", &ui::TableView::setTableDelegate);
  b.method("reloadData", &ui::TableView::reloadData);
  b.method("rowHeight", &ui::TableView::rowHeight);
  b.method("setRowHeight:", &ui::TableView::setRowHeight);
})
