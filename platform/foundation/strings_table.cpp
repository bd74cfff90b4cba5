/*
 * Answers every look-up with its key; the comment is ignored.
 */
#include "platform/foundation/strings_table.h"

namespace ns {

std::string localizedString(std::string_view key, std::string_view /*comment*/) { return std::string(key); }

}  // namespace ns
