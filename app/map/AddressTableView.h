// The map address picker's list of place suggestions and its cell, each
// laid out in an interface file ("AddressTableView",
// "AddressTableViewCell"). The list does not bounce; the cell's label shows
// one suggestion.
#pragma once

#include <memory>

#include "platform/runtime/runtime.h"
#include "platform/ui/controls.h"
#include "platform/ui/table_view.h"

class AddressTableView final : public ui::TableView {
  RT_CLASS(AddressTableView, ui::TableView)
 public:
  static constexpr const char* kInterfaceFile = "AddressTableView";
  void awakeFromNib() override { setBounces(false); }
};

class AddressTableViewCell final : public ui::TableViewCell {
  RT_CLASS(AddressTableViewCell, ui::TableViewCell)
 public:
  static constexpr const char* kInterfaceFile = "AddressTableViewCell";
  // The reuse identifier the picker registers the cell's file under.
  static constexpr const char* kReuseIdentifier = "AddressTableViewCellIdentifier";

  // Outlet, connected by the interface file.
  std::weak_ptr<ui::Label> addressLable;
};
