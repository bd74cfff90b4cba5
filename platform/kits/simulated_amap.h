// The simulated map service: location and search clients whose fixes and
// answers come from the app's event channel (or a test), through the
// service object that made them. Every request is traced (category "kit"),
// never a position, a keyword or an address.
//
//   deliverFix       a fix for every location client whose updates run
//                    (map views showing the user's location included)
//   answerSearch     the answer to the oldest request of that kind still
//                    waiting, read from JSON (amap.h shows the forms)
//   failSearch       a failure for that request instead
//
// Main thread only.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/kits/amap.h"
#include "platform/kits/kits.h"

namespace kits {

class SimulatedMapServices final : public MapServices {
 public:
  SimulatedMapServices();
  void setApiKey(std::string key) override;
  std::string apiKey() const override;
  Ref<LocationClient> makeLocationClient() override;
  Ref<SearchClient> makeSearchClient() override;

  // Answer how many clients heard the fix or the failure.
  size_t deliverFix(Coordinate coordinate, double horizontalAccuracy = 0);
  size_t deliverLocationFailure(const std::string& reason);
  // False when no request of that kind waits.
  bool answerSearch(SearchKind kind, const Ref<ns::Dictionary>& answer);
  bool failSearch(SearchKind kind, const std::string& reason);
  size_t waitingSearches(SearchKind kind) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kits
