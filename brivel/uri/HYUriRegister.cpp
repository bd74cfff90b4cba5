#include "brivel/uri/HYUriRegister.h"

#include <algorithm>

#include "brivel/uri/HYURI.h"
#include "brivel/uri/HYURIComponents.h"
#include "platform/foundation/value.h"

RT_DEFINE_CLASS(HYUriRegister, [](rt::ClassBuilder<HYUriRegister>& b) {
  b.protocol(kHYUriRegisterDelegate)
      .rawMethod("scheme", "@@:",
                 [](const rt::Id& self, std::span<const rt::Value>) -> rt::Value {
                   return rt::Value(rt::Id(ns::str(static_cast<HYUriRegister&>(*self).scheme())));
                 })
      .method("containsAction:", &HYUriRegister::containsAction)
      .method("registerAction:", &HYUriRegister::registerAction)
      .method("unregisterAction:", &HYUriRegister::unregisterAction)
      .method("dispatcher:", &HYUriRegister::dispatcher);
})

namespace {

rt::Id textOrNil(const std::optional<std::string>& text) {
  return text ? rt::Id(ns::str(*text)) : rt::Id();
}

}  // namespace

HYUriRegister::HYUriRegister(std::string scheme) : m_scheme(std::move(scheme)) { m_uriActions.reserve(5); }

rt::Ref<HYUriRegister> HYUriRegister::initWithScheme(std::string_view scheme) {
  return std::make_shared<HYUriRegister>(std::string(scheme));
}

bool HYUriRegister::containsAction(const rt::Id& action) const {
  if (!action) return false;
  return std::any_of(m_uriActions.begin(), m_uriActions.end(),
                     [&](const rt::Id& held) { return action->isEqual(held.get()); });
}

bool HYUriRegister::registerAction(const rt::Id& action) {
  if (!action || containsAction(action)) return false;
  m_uriActions.push_back(action);
  return true;
}

bool HYUriRegister::unregisterAction(const rt::Id& action) {
  if (!containsAction(action)) return false;
  std::erase_if(m_uriActions, [&](const rt::Id& held) { return action->isEqual(held.get()); });
  return true;
}

void HYUriRegister::dispatcher(const rt::Ref<HYURI>& uri) {
  if (!uri) return;
  // An action may drop this register (by replacing it in the dispatcher):
  // keep it alive until the dispatch ends.
  const rt::Id keepAlive = self();
  // A copy: actions that (un)register during the dispatch change the next
  // dispatch, not this one, and each stays alive while it is being called.
  const std::vector<rt::Id> actions = m_uriActions;
  const auto& components = uri->components();
  const rt::Id host = textOrNil(components->host());
  const rt::Id path = textOrNil(components->path());
  for (const rt::Id& action : actions) {
    // The URI comes from outside: an action that does not answer both
    // operations is passed over instead of raising.
    if (!rt::respondsTo(action, "accept:path:") || !rt::respondsTo(action, "invokeAction:")) continue;
    const rt::Value accepted = rt::send(action, "accept:path:", {rt::Value(host), rt::Value(path)});
    if (!rt::ValueTraits<bool>::fromValue(accepted)) continue;
    rt::send(action, "invokeAction:", {rt::Value(rt::Id(uri->getQueries()))});
  }
}
