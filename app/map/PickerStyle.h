// Colours and shadows shared by the map address picker's views.
#pragma once

#include "platform/ui/layer.h"
#include "platform/ui/view.h"

namespace picker_style {

// The platform's grey: half white.
inline constexpr ui::Color kGrey{0.5, 0.5, 0.5, 1};

// The soft grey shadow of the picker's cards and buttons; `radius` nullopt
// keeps the layer's own.
inline void softShadow(ui::Layer& layer, std::optional<double> radius = std::nullopt) {
  layer.setShadowOpacity(0.5);
  layer.setShadowColor(kGrey);
  if (radius) layer.setShadowRadius(*radius);
  layer.setShadowOffset({1, 1});
}

}  // namespace picker_style
