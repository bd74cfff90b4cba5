/*
 * Gives the two map-client fakes their failure paths: each wraps the test's reason in an ns::Error
 * of kErrorDomain and hands it to the base class's delivery.
 */
#include "tests/support/fake_amap.h"

namespace kits {

bool FakeLocationClient::fail(const std::string& reason) {
  return deliverFailure(ns::Error::make(kErrorDomain, kErrorLocateFailed, reason));
}

// An index past the recorded requests answers false without delivering anything.
bool FakeSearchClient::fail(size_t i, const std::string& reason) {
  if (i >= requests.size()) return false;
  return deliverFailure(requests[i].request, ns::Error::make(kErrorDomain, kErrorFailed, reason));
}

}  // namespace kits

RT_DEFINE_CLASS_PLAIN(kits::FakeLocationClient);
RT_DEFINE_CLASS_PLAIN(kits::FakeSearchClient);
