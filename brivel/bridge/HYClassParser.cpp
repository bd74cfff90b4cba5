#include "brivel/bridge/HYClassParser.h"

#include "brivel/log/HYLogger.h"
#include "platform/foundation/format.h"
#include "platform/foundation/value.h"

RT_DEFINE_CLASS_PLAIN(HYArg)
RT_DEFINE_CLASS_PLAIN(HYArgList)
RT_DEFINE_CLASS_PLAIN(HYClassParser)

namespace {
// The starting capacity of an argument list: a sizing hint, not a limit.
constexpr size_t kInitialArgCapacity = 5;
}  // namespace

// ---------------------------------------------------------------------------
// HYArg

HYArg::HYArg(rt::Id value, std::string name)
    : m_name(std::move(name)), m_Object(std::move(value)), m_type(m_Object ? &m_Object->getClass() : nullptr) {}

rt::Ref<HYArg> HYArg::newArgWithObject(rt::Id value, std::string name) {
  return std::make_shared<HYArg>(std::move(value), std::move(name));
}

std::string HYArg::description() const { return ns::format("%@:%@", m_name, HYArgList::textForm(m_Object)); }

// ---------------------------------------------------------------------------
// HYArgList

int64_t HYArgList::find(std::string_view name) const {
  if (m_order.size() >= kIndexFrom) {
    auto it = m_Args.find(name);
    return it == m_Args.end() ? -1 : static_cast<int64_t>(it->second);
  }
  for (size_t i = 0; i < m_order.size(); ++i)
    if (m_order[i]->getArgName() == name) return static_cast<int64_t>(i);
  return -1;
}

bool HYArgList::addArg(const rt::Ref<HYArg>& arg) {
  if (!arg) return false;
  if (m_order.empty()) m_order.reserve(kInitialArgCapacity);
  if (int64_t at = find(arg->getArgName()); at >= 0) {
    // The index's view of the name stays valid: the new argument's name is
    // taken for it.
    if (m_order.size() >= kIndexFrom) {
      m_Args.erase(arg->getArgName());
      m_Args.emplace(arg->getArgName(), static_cast<size_t>(at));
    }
    m_order[static_cast<size_t>(at)] = arg;
    return true;
  }
  m_order.push_back(arg);
  if (m_order.size() == kIndexFrom) {
    for (size_t i = 0; i < m_order.size(); ++i) m_Args.emplace(m_order[i]->getArgName(), i);
  } else if (m_order.size() > kIndexFrom) {
    m_Args.emplace(arg->getArgName(), m_order.size() - 1);
  }
  return true;
}

rt::Id HYArgList::getObject(std::string_view name) const {
  int64_t at = find(name);
  return at < 0 ? nullptr : m_order[static_cast<size_t>(at)]->getValue();
}

std::optional<std::string> HYArgList::getString(std::string_view name) const {
  rt::Id value = getObject(name);
  if (!value) return std::nullopt;
  return textForm(value);
}

rt::Ref<HYJSCallback> HYArgList::getCallback() const { return rt::cast<HYJSCallback>(getObject(kCallbackIdKey)); }

bool HYArgList::getBoolean(std::string_view name) const {
  rt::Id value = getObject(name);
  if (auto number = ns::as<ns::Number>(value)) return number->boolValue();
  if (auto text = ns::as<ns::String>(value)) return text->boolValue();
  return false;
}

std::optional<std::string> HYArgList::toString() const {
  if (m_order.empty()) return std::nullopt;
  std::string out;
  for (const auto& arg : m_order) {
    out += arg->getArgName();
    out += ':';
    out += textForm(arg->getValue());
    out += ';';
  }
  return out;
}

std::string HYArgList::description() const {
  auto text = toString();
  return text ? *text : std::string();
}

std::string HYArgList::textForm(const rt::Id& value) { return ns::describe(value); }

// ---------------------------------------------------------------------------
// HYClassParser

rt::Ref<HYClassParser> HYClassParser::createParser(const rt::Id& record) {
  auto dict = ns::as<ns::Dictionary>(record);
  if (!dict) {
    // Only the kind is logged: a record may carry the user's token.
    HYLogF("a message record that is not an object (%@) is skipped", rt::classNameOf(record));
    return nullptr;
  }
  auto parser = std::make_shared<HYClassParser>();
  parser->m_clsName = ns::textOf(dict->objectForKey("clz"));
  parser->m_methodName = ns::textOf(dict->objectForKey("method"));
  rt::Id args = dict->objectForKey("args");
  if (args && !ns::isNull(args)) {
    parser->m_argList = convertToArgList(args);
    if (!parser->m_argList) {
      HYLogF("a message record whose \"args\" is not an object (%@) is skipped", rt::classNameOf(args));
      return nullptr;
    }
  }
  return parser;
}

rt::Ref<HYArgList> HYClassParser::convertToArgList(const rt::Id& arguments) {
  auto dict = ns::as<ns::Dictionary>(arguments);
  if (!dict) return nullptr;
  auto list = HYArgList::make();
  for (const auto& entry : dict->entries()) {
    // Keys of a parsed record are texts; any other key has no name to go by.
    auto key = ns::textOf(entry.key);
    if (!key) continue;
    rt::Id value = entry.value;
    if (*key == HYArgList::kCallbackIdKey) value = HYJSCallback::create(std::move(value));
    list->addArg(HYArg::newArgWithObject(std::move(value), std::move(*key)));
  }
  return list;
}
