// What the address location model needs of the map address picker it
// serves: the picker's centre pin, its search field, its selected position
// and its drag flag. The picker implements this and hands itself to the
// model (AddressLocation::mapVC); after every drag or zoom by the user the
// model re-geocodes the map's centre and writes the result here.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "platform/kits/amap.h"
#include "platform/runtime/runtime.h"
#include "platform/ui/controls.h"

// Posted (no object) on the default notification centre when the user
// begins to move the map; the picker observes it and closes its contact
// panel.
inline constexpr const char* kPanMapNotification = "panMap";

class AddressPicker {
 public:
  virtual ~AddressPicker() = default;
  // The pin at the centre of the map (`imageView`).
  virtual rt::Ref<ui::ImageView> imageView() const = 0;
  // The search bar's text field (`searchView`.`inputTestField`), which
  // shows the place name or address.
  virtual rt::Ref<ui::TextField> inputTestField() const = 0;
  // The selected position (`coordinatess`); (0, 0) means none.
  virtual kits::Coordinate coordinatess() const = 0;
  virtual void setCoordinatess(kits::Coordinate coordinate) = 0;
  // 1 once the model has re-geocoded a drag or zoom (`dragFlag`).
  virtual int32_t dragFlag() const = 0;
  virtual void setDragFlag(int32_t flag) = 0;
};
