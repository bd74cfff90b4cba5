/*
 * Registers the list and the cell, whose label outlet the interface file connects by name.
 */
#include "app/map/AddressTableView.h"

RT_DEFINE_CLASS_PLAIN(AddressTableView)

RT_DEFINE_CLASS(AddressTableViewCell, [](rt::ClassBuilder<AddressTableViewCell>& b) {
  b.property("addressLable", &AddressTableViewCell::addressLable);
})
