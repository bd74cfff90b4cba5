/*
 * Reads the "response_status" envelope of an API answer. isAccepted needs a dictionary body whose
 * envelope's "success" reads as the integer 1. refusalMessage uses the envelope's "message" when
 * it is text, and the caller's fallback otherwise.
 */
#include "app/network/ApiAnswer.h"

#include "app/answers/ModuleAnswer.h"

namespace api {

namespace {
ns::Ref<ns::Dictionary> envelopeOf(const rt::Id& apiAnswer) {
  auto body = ns::as<ns::Dictionary>(apiAnswer);
  return body ? ns::as<ns::Dictionary>(body->objectForKey("response_status")) : nullptr;
}
}  // namespace

bool isAccepted(const rt::Id& apiAnswer) {
  auto status = envelopeOf(apiAnswer);
  return status && answers::integerOf(status->objectForKey("success")) == 1;
}

std::optional<std::string> apiMessage(const rt::Id& apiAnswer) {
  auto status = envelopeOf(apiAnswer);
  return status ? ns::textOf(status->objectForKey("message")) : std::nullopt;
}

std::string refusalMessage(const rt::Id& apiAnswer, const std::string& fallback) {
  return apiMessage(apiAnswer).value_or(fallback);
}

}  // namespace api
