// The URI actions of one scheme, offered a dispatched URI in registration
// order. An action is any object that answers "accept:path:" (host, path ->
// flag) and "invokeAction:" (query parameters or nil) by name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/runtime.h"

class HYURI;

// The protocol of a register that the dispatcher keeps: "registerAction:",
// "unregisterAction:", "dispatcher:" and the text property "scheme", all
// answered by name.
inline constexpr const char* kHYUriRegisterDelegate = "HYUriRegisterDelegate";

class HYUriRegister : public rt::Object {
  RT_CLASS(HYUriRegister, rt::Object)
 public:
  explicit HYUriRegister(std::string scheme);
  static rt::Ref<HYUriRegister> initWithScheme(std::string_view scheme);

  const std::string& scheme() const { return m_scheme; }
  // Whether an action equal to this one (by its own equality) is held.
  bool containsAction(const rt::Id& action) const;
  // false for nil or an action already held.
  bool registerAction(const rt::Id& action);
  // false for nil or an action not held; removes every equal entry.
  bool unregisterAction(const rt::Id& action);
  // Offers the URI to the actions held when the dispatch starts, in order;
  // each one that accepts its host and path is invoked at once with the
  // URI's query parameters.
  void dispatcher(const rt::Ref<HYURI>& uri);

 private:
  std::string m_scheme;
  std::vector<rt::Id> m_uriActions;
};
