// A page's bridge messages: the text that "ApiBridge.fetchMessages()"
// answers (a JSON array of message records, or one record) read into
// HYClassParser, every argument read the ways handlers read them, and the
// callback id spliced into the answer scripts. The spliced id must stay one
// script literal or name whatever the page sent (the rule in HYJSExecutor.h).
#include <algorithm>

#include "brivel/bridge/HYClassParser.h"
#include "brivel/bridge/HYJSExecutor.h"
#include "brivel/bridge/HYJSType.h"
#include "brivel/log/HYLogger.h"
#include "fuzz/fuzz_check.h"
#include "platform/foundation/json.h"
#include "platform/web/script_syntax.h"

namespace {

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A name that is no reserved word: the page reads it as one variable.
bool isPlainName(std::string_view text) {
  return !text.empty() && !(text[0] >= '0' && text[0] <= '9') &&
         std::all_of(text.begin(), text.end(), isNameCharacter) && !web::syntax::isReservedWord(text);
}

// A JSON number literal and nothing else: the JSON reader gives a number,
// and nothing stands before or after it.
bool isNumberLiteral(std::string_view text) {
  if (text.empty() || !(text[0] == '-' || (text[0] >= '0' && text[0] <= '9')) ||
      !(text.back() >= '0' && text.back() <= '9'))
    return false;
  ns::JSON::ReadOptions fragments;
  fragments.allowFragments = true;
  return static_cast<bool>(ns::as<ns::Number>(ns::JSON::parse(text, fragments)));
}

// One string literal in single or double quotes with nothing after it: no
// control character or line terminator inside, no unescaped quote of its
// kind before the last byte, and only the escapes every engine reads alike
// (\' \" \\ \b \f \n \r \t \v, \0 not before a digit, \xHH, \uHHHH).
bool isQuotedLiteral(std::string_view text) {
  if (text.size() < 2 || (text[0] != '"' && text[0] != '\'') || text.back() != text[0]) return false;
  const char quote = text[0];
  std::string_view body = text.substr(1, text.size() - 2);
  for (size_t i = 0; i < body.size(); ++i) {
    auto c = static_cast<unsigned char>(body[i]);
    if (c < 0x20 || c == 0x7F || c == quote) return false;
    if (body.substr(i).starts_with("\xE2\x80\xA8") || body.substr(i).starts_with("\xE2\x80\xA9")) return false;
    if (c != '\\') continue;
    if (++i >= body.size()) return false;  // the backslash would escape the closing quote
    char e = body[i];
    if (std::string_view("'\"\\bfnrtv").find(e) != std::string_view::npos) continue;
    if (e == '0') {
      if (i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '9') return false;
      continue;
    }
    size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 0;
    if (digits == 0 || i + digits >= body.size()) return false;
    for (size_t k = 1; k <= digits; ++k)
      if (!isHex(body[i + k])) return false;
    i += digits;
  }
  return true;
}

// The text of a callback id in a script, by the rule of HYJSExecutor.h:
// "(null)" for no id; a text id as it stands when the page can only read it
// as one value (a name that is no reserved word, a JSON number literal,
// null, true, false, one quoted string literal); otherwise a JSON literal (a
// number, a string, null, a collection); never anything that could end the
// call's argument.
void checkIdText(const rt::Id& raw, const std::string& text) {
  FUZZ_CHECK(text.find_first_of("\r\n") == std::string::npos && text.find("\xE2\x80\xA8") == std::string::npos &&
                 text.find("\xE2\x80\xA9") == std::string::npos,
             "a callback id text holds no line end");
  if (!raw) {
    FUZZ_CHECK(text == "(null)", "a missing id is (null)");
    return;
  }
  if (auto s = ns::as<ns::String>(raw); s && s->utf8() == text) {
    FUZZ_CHECK(isPlainName(text) || isNumberLiteral(text) || text == "null" || text == "true" || text == "false" ||
                   isQuotedLiteral(text),
               "an id spliced as it stands is one name or literal");
    return;
  }
  ns::JSON::ReadOptions fragments;
  fragments.allowFragments = true;
  rt::Id literal = ns::JSON::parse(text, fragments);
  FUZZ_CHECK(literal, "an id that is not spliced as it stands is spliced as one JSON literal");
  if (ns::as<ns::String>(raw)) FUZZ_CHECK(literal->isEqual(raw.get()), "a text id reads back as the same text");
}

void exerciseRecord(const rt::Id& record) {
  rt::Ref<HYClassParser> parser = HYClassParser::createParser(record);
  if (!parser) return;
  (void)parser->getJSClzName();
  (void)parser->getJSMethodName();
  const rt::Ref<HYArgList>& list = parser->getArgList();
  if (!list) return;
  (void)list->toString();
  (void)list->description();
  FUZZ_CHECK(list->count() == static_cast<int64_t>(list->args().size()), "the count is the number of arguments");
  for (const auto& arg : list->args()) {
    const std::string& name = arg->getArgName();
    FUZZ_CHECK(list->has(name) == static_cast<bool>(arg->getValue()), "has: answers whether a value is there");
    (void)list->getString(name);
    (void)list->getBoolean(name);
    (void)arg->toString();
  }
  for (const char* name : {"info", "msg", "id", "threshold", "isScrollOn"}) {
    (void)list->getString(name);
    (void)list->getBoolean(name);
  }
  if (rt::Ref<HYJSCallback> callback = list->getCallback()) {
    (void)callback->description();
    std::string idText = HYJSExecutor::callbackIdText(callback);
    checkIdText(callback->getCallbackId(), idText);
    FUZZ_CHECK(HYJSExecutor::callbackIdText(callback->getCallbackId()) == idText,
               "the callback and its raw id splice alike");
    FUZZ_CHECK(HYJSExecutor::callbackScript(callback) == "ApiBridge.onCallback(" + idText + ")",
               "the callback script holds the id text alone");
    FUZZ_CHECK(HYJSExecutor::callbackScript(callback, std::string("{\"code\":1}")) ==
                   "ApiBridge.onCallback(" + idText + ", {\"code\":1})",
               "the answer script holds the id text and the JSON text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ns::JSON::ReadOptions options;
  options.allowFragments = true;
  rt::Id messages = ns::JSON::parse(fuzz::text(data, size), options);
  if (!messages) return 0;
  if (auto list = ns::as<ns::Array>(messages)) {
    for (const auto& record : list->items()) exerciseRecord(record);
  } else {
    exerciseRecord(messages);
  }
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Records that break the page contract are logged; the lines are of no use
  // here.
  HYLogger::setOutputForTesting([](std::string_view) {});
  return 0;
}
