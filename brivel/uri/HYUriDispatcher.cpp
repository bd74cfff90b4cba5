/*
 * Keeps a map from scheme text to register objects and sends each parsed URI to the register
 * stored under its scheme. Registers enter through addUriRegisterWithScheme, markDefaultRegister
 * or addUriRegister, and a later entry for a scheme replaces the earlier one. The Shared forms
 * forward every call to the single instance made by sharedInstance.
 */
#include "brivel/uri/HYUriDispatcher.h"

#include "brivel/uri/HYURI.h"
#include "brivel/uri/HYURIComponents.h"
#include "platform/foundation/value.h"

RT_DEFINE_CLASS_PLAIN(HYUriDispatcher)

HYUriDispatcher::HYUriDispatcher() { m_uriRgisterMap.reserve(5); }

rt::Ref<HYUriDispatcher> HYUriDispatcher::sharedInstance() {
  // Created once, safely against concurrent first calls; lives until exit.
  static const rt::Ref<HYUriDispatcher> instance = std::make_shared<HYUriDispatcher>();
  return instance;
}

void HYUriDispatcher::dispatcher(std::string_view uriText) {
  const rt::Ref<HYURI> uri = HYURI::parse(uriText);
  if (!uri) return;
  // A relative URI has no scheme, and getUriRegister answers nil for it, so it is dropped here.
  const rt::Id uriRegister = getUriRegister(uri->components()->scheme());
  if (!uriRegister) return;
  // A register of this class is called directly; any other object is reached by sending
  // "dispatcher:" only if it answers that selector.
  if (auto own = std::dynamic_pointer_cast<HYUriRegister>(uriRegister)) {
    own->dispatcher(uri);
  } else if (rt::respondsTo(uriRegister, "dispatcher:")) {
    rt::send(uriRegister, "dispatcher:", {rt::Value(rt::Id(uri))});
  }
}

rt::Ref<HYUriRegister> HYUriDispatcher::markDefaultRegister(std::optional<std::string_view> scheme) {
  if (!scheme || scheme->empty()) return nullptr;
  // The default scheme is recorded even when it already has a register, which the new empty one
  // then replaces.
  m_defaultScheme = std::string(*scheme);
  return addUriRegisterWithScheme(scheme);
}

rt::Id HYUriDispatcher::defaultUriRegister() const {
  if (!m_defaultScheme) return nullptr;
  // The register is looked up each time, so a later replacement under the default scheme is what
  // this answers.
  return getUriRegister(*m_defaultScheme);
}

rt::Ref<HYUriRegister> HYUriDispatcher::addUriRegisterWithScheme(std::optional<std::string_view> scheme) {
  if (!scheme || scheme->empty()) return nullptr;
  auto uriRegister = HYUriRegister::initWithScheme(*scheme);
  m_uriRgisterMap[std::string(*scheme)] = uriRegister;
  return uriRegister;
}

rt::Id HYUriDispatcher::getUriRegister(std::optional<std::string_view> scheme) const {
  if (!scheme || scheme->empty()) return nullptr;
  auto it = m_uriRgisterMap.find(std::string(*scheme));
  return it == m_uriRgisterMap.end() ? nullptr : it->second;
}

bool HYUriDispatcher::addUriRegister(const rt::Id& uriRegister) {
  if (!uriRegister || !rt::respondsTo(uriRegister, "scheme")) return false;
  const rt::Value answer = rt::send(uriRegister, "scheme");
  // The answer to "scheme" must be an object with a text form; any other reply, or an empty text,
  // leaves the map unchanged and answers false.
  const auto* id = std::get_if<rt::Id>(&answer);
  const std::optional<std::string> scheme = id ? ns::textOf(*id) : std::nullopt;
  if (!scheme || scheme->empty()) return false;
  m_uriRgisterMap[*scheme] = uriRegister;
  return true;
}

void HYUriDispatcher::Shared::dispatcher(std::string_view uriText) { sharedInstance()->dispatcher(uriText); }

rt::Ref<HYUriRegister> HYUriDispatcher::Shared::markDefaultRegister(std::optional<std::string_view> scheme) {
  return sharedInstance()->markDefaultRegister(scheme);
}

rt::Id HYUriDispatcher::Shared::defaultUriRegister() { return sharedInstance()->defaultUriRegister(); }

rt::Ref<HYUriRegister> HYUriDispatcher::Shared::addUriRegisterWithScheme(std::optional<std::string_view> scheme) {
  return sharedInstance()->addUriRegisterWithScheme(scheme);
}

rt::Id HYUriDispatcher::Shared::getUriRegister(std::optional<std::string_view> scheme) {
  return sharedInstance()->getUriRegister(scheme);
}

bool HYUriDispatcher::Shared::addUriRegister(const rt::Id& uriRegister) {
  return sharedInstance()->addUriRegister(uriRegister);
}
