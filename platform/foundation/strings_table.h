// The application's default string table. The app ships no translated
// tables, so a look-up answers the key itself, as the platform does for a key
// that no table holds.
#pragma once

#include <string>
#include <string_view>

namespace ns {

// The text for `key` in the default table; the comment is for translators.
std::string localizedString(std::string_view key, std::string_view comment = {});

}  // namespace ns
