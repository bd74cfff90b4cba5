// Where the platform's general and system logs (dispatch.h) write.
#pragma once

#include <functional>
#include <string_view>

namespace dispatch {

// Tests and fuzz targets: the lines (prefix and line feed included) go to
// `sink` instead of standard error; an empty sink restores standard error.
void setLogOutputForTesting(std::function<void(std::string_view line)> sink);

}  // namespace dispatch
