// The process-wide registry that routes a URI text to the register of its
// scheme. It runs on the caller's thread and locks nothing but its creation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "brivel/uri/HYUriRegister.h"
#include "platform/runtime/runtime.h"

class HYUriDispatcher : public rt::Object {
  RT_CLASS(HYUriDispatcher, rt::Object)
 public:
  HYUriDispatcher();
  static rt::Ref<HYUriDispatcher> sharedInstance();

  // Parses the text; a URI whose scheme has a register goes to that
  // register's "dispatcher:". Anything else is ignored.
  void dispatcher(std::string_view uriText);
  // Makes the scheme the default one and gives it a new, empty register.
  rt::Ref<HYUriRegister> markDefaultRegister(std::optional<std::string_view> scheme);
  rt::Id defaultUriRegister() const;
  // A new register stored under the scheme, replacing any other; nil for an
  // absent or empty scheme.
  rt::Ref<HYUriRegister> addUriRegisterWithScheme(std::optional<std::string_view> scheme);
  rt::Id getUriRegister(std::optional<std::string_view> scheme) const;
  // Stores any object that answers "scheme" with a non-empty text under it.
  bool addUriRegister(const rt::Id& uriRegister);

  // The class-level forms: each runs the instance operation of the shared
  // instance.
  struct Shared {
    static void dispatcher(std::string_view uriText);
    static rt::Ref<HYUriRegister> markDefaultRegister(std::optional<std::string_view> scheme);
    static rt::Id defaultUriRegister();
    static rt::Ref<HYUriRegister> addUriRegisterWithScheme(std::optional<std::string_view> scheme);
    static rt::Id getUriRegister(std::optional<std::string_view> scheme);
    static bool addUriRegister(const rt::Id& uriRegister);
  };

 private:
  std::optional<std::string> m_defaultScheme;
  std::unordered_map<std::string, rt::Id> m_uriRgisterMap;  // scheme -> register, compared exactly
};
