// The reading of the API's answer envelope, beside the helper that fetches
// the answers (which itself does not look into them). An answer is the
// parsed JSON that GetNetWorkDataHelper hands to its success closure:
//
//   "response_status"."success"   1 when the API accepted the call
//   "response_status"."message"   the server's text
//
// The address calls answer with a top-level "success" instead; their module
// reads it itself.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace api {

// An answer is accepted when "response_status"."success" has the integer
// value 1. Anything that is not a dictionary with such an envelope is a
// refusal.
bool isAccepted(const rt::Id& apiAnswer);
// "response_status"."message" when it is a text; nullopt otherwise.
std::optional<std::string> apiMessage(const rt::Id& apiAnswer);
// The message a refusal answers with: the API's own, else `fallback` (the
// step's own failure text), so that a refusal without one still answers.
std::string refusalMessage(const rt::Id& apiAnswer, const std::string& fallback);

}  // namespace api
