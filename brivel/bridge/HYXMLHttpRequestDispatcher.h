// The object registered as "XMLHttpRequest" at start-up. This form has no
// handlers: calls from the page to "XMLHttpRequest" are dropped as calls to
// unknown methods until the native XMLHttpRequest takes its place.
#pragma once

#include "brivel/bridge/HYJSObject.h"

class HYXMLHttpRequestDispatcher : public HYJSObject {
  RT_CLASS(HYXMLHttpRequestDispatcher, HYJSObject)
 public:
  HYXMLHttpRequestDispatcher() = default;
  std::optional<std::string> getJSObjectName() const override { return "XMLHttpRequest"; }
};
