#include "brivel/bridge/HYClassParser.h"

#include "brivel/log/HYLogger.h"
#include "platform/foundation/format.h"
#include "platform/foundation/json.h"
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

// ---------------------------------------------------------------------------
// One-record batches

namespace {

// Reads the batch text from its start; every step answers false, leaving
// the text to the general reader, at the first thing it does not read
// exactly as that reader would.
class RecordReader {
 public:
  explicit RecordReader(std::string_view text) : text_(text) {}

  bool literal(std::string_view expected) {
    if (text_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }
  bool atEnd() const { return at_ == text_.size(); }

  // A text of printable ASCII without escapes: its characters.
  std::optional<std::string_view> plainText() {
    if (!literal("\"")) return std::nullopt;
    size_t start = at_;
    while (at_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') return text_.substr(start, at_++ - start);
      if (c < 0x20 || c >= 0x7F || c == '\\') return std::nullopt;
      ++at_;
    }
    return std::nullopt;
  }

  // One value as ns::JSON gives it, at a depth of `depth` containers.
  rt::Id value(size_t depth) {
    if (at_ >= text_.size()) return nullptr;
    size_t start = at_;
    switch (text_[at_]) {
      case '"': {
        if (auto plain = plainText()) return ns::String::make(std::string(*plain));
        at_ = start;
        if (!skipText()) return nullptr;
        return read(start, depth, true);
      }
      case '{':
      case '[':
        if (!skipCollection()) return nullptr;
        return read(start, depth, false);
      case 't':
        if (!literal("true")) return nullptr;
        return ns::Number::fromBool(true);
      case 'f':
        if (!literal("false")) return nullptr;
        return ns::Number::fromBool(false);
      case 'n':
        if (!literal("null")) return nullptr;
        return ns::Null::null();
      default:
        return number(depth);
    }
  }

 private:
  // A whole number of at most 18 digits without a sign or leading zero is
  // an integer as the reader makes it; any other number is the reader's.
  rt::Id number(size_t depth) {
    size_t start = at_;
    auto inNumber = [](char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; };
    while (at_ < text_.size() && inNumber(text_[at_])) ++at_;
    std::string_view digits = text_.substr(start, at_ - start);
    if (digits.empty()) return nullptr;
    if (digits.size() <= 18 && (digits.size() == 1 || digits.front() != '0')) {
      int64_t v = 0;
      bool whole = true;
      for (char d : digits) {
        if (d < '0' || d > '9') {
          whole = false;
          break;
        }
        v = v * 10 + (d - '0');
      }
      if (whole) return ns::Number::fromInt(v);
    }
    return read(start, depth, true);
  }

  // Past a text with escapes or other than printable ASCII (the reader
  // checks it).
  bool skipText() {
    for (++at_; at_ < text_.size(); ++at_) {
      if (text_[at_] == '\\') {
        ++at_;
      } else if (text_[at_] == '"') {
        ++at_;
        return true;
      }
    }
    return false;
  }

  // Past the collection that opens here, to its matching close.
  bool skipCollection() {
    size_t open = 0;
    while (at_ < text_.size()) {
      char c = text_[at_];
      if (c == '"') {
        if (!skipText()) return false;
        continue;
      }
      ++at_;
      if (c == '{' || c == '[') {
        ++open;
      } else if ((c == '}' || c == ']') && --open == 0) {
        return true;
      }
    }
    return false;
  }

  // The reader's value of text_[start, at_), with the depth limit that it
  // has inside the batch.
  rt::Id read(size_t start, size_t depth, bool fragment) const {
    ns::JSON::ReadOptions options;
    options.allowFragments = fragment;
    if (depth >= options.maxDepth) return nullptr;
    options.maxDepth -= depth;
    return ns::JSON::parse(text_.substr(start, at_ - start), options);
  }

  std::string_view text_;
  size_t at_ = 0;
};

}  // namespace

std::optional<HYClassParser::Record> HYClassParser::readSingleRecordBatch(std::string_view text) {
  RecordReader in(text);
  Record record;
  if (!in.literal("[{\"clz\":")) return std::nullopt;
  auto clz = in.plainText();
  if (!clz || !in.literal(",\"method\":")) return std::nullopt;
  auto method = in.plainText();
  if (!method || !in.literal(",\"args\":{")) return std::nullopt;
  record.jsName = std::string(*clz);
  record.method = std::string(*method);
  record.args = HYArgList::make();
  // The arguments sit three containers deep: the batch, the record, "args".
  constexpr size_t kArgumentDepth = 3;
  if (!in.literal("}")) {
    do {
      auto key = in.plainText();
      if (!key || !in.literal(":")) return std::nullopt;
      rt::Id value = in.value(kArgumentDepth);
      if (!value) return std::nullopt;
      if (*key == HYArgList::kCallbackIdKey) value = HYJSCallback::create(std::move(value));
      record.args->addArg(HYArg::newArgWithObject(std::move(value), std::string(*key)));
    } while (in.literal(","));
    if (!in.literal("}")) return std::nullopt;
  }
  if (!in.literal("}]") || !in.atEnd()) return std::nullopt;
  return record;
}
