// The app binary's event channel on outside lines (a script file or standard
// input): every line, and the whole input as one line, gives either an event
// that holds what its kind needs or a reason; only a blank line is refused
// without one. Nothing raises.
#include "app/startup/EventChannel.h"
#include "fuzz/fuzz_check.h"

namespace {

bool blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

void checkLine(std::string_view line) {
  auto result = EventChannel::parse(line);
  if (auto* reason = std::get_if<std::string>(&result)) {
    FUZZ_CHECK(reason->empty() == blank(line), "only a blank line is refused without a reason");
    return;
  }
  FUZZ_CHECK(!blank(line), "a blank line gives no event");
  FUZZ_CHECK(line.size() <= EventChannel::kMaxLineBytes, "an over-long line gives no event");
  const auto& e = std::get<EventChannel::Event>(result);
  using Kind = EventChannel::Kind;
  switch (e.kind) {
    case Kind::OpenURL:
    case Kind::Tap:
    case Kind::WaitFor:
      FUZZ_CHECK(!e.text.empty(), "openURL, tap and waitFor events carry their text");
      break;
    case Kind::Type:
      FUZZ_CHECK(!e.text.empty(), "a type event names its view");
      break;
    case Kind::Notification:
      FUZZ_CHECK(e.payload, "a notification event carries its payload");
      break;
    case Kind::DeviceToken:
      FUZZ_CHECK(e.token, "a deviceToken event carries its token");
      break;
    case Kind::TapAlert:
      FUZZ_CHECK(!e.buttonIndex || *e.buttonIndex >= 0, "a tapAlert index is not negative");
      break;
    case Kind::TapRow:
      FUZZ_CHECK(!e.text.empty() && e.row >= 0 && e.section >= 0, "a tapRow event names its table and a row");
      break;
    case Kind::MapPan:
      FUZZ_CHECK(!e.text.empty() && e.latitude >= -90 && e.latitude <= 90 && e.longitude >= -180 &&
                     e.longitude <= 180,
                 "a mapPan event names its map and a position on the earth");
      break;
    case Kind::MapZoom:
      FUZZ_CHECK(!e.text.empty() && e.level >= 3 && e.level <= 20, "a mapZoom event names its map and a level");
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::text(data, size);
  checkLine(input);
  for (std::string_view line : fuzz::lines(input)) checkLine(line);
  return 0;
}
