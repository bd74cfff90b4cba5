// A page's bridge messages: the text that "ApiBridge.fetchMessages()"
// answers (a JSON array of message records, or one record) read into
// HYClassParser, every argument read the ways handlers read them, and the
// callback id spliced into the answer scripts. The spliced id must stay one
// script literal or name whatever the page sent.
#include <algorithm>

#include "brivel/bridge/HYClassParser.h"
#include "brivel/bridge/HYJSExecutor.h"
#include "brivel/bridge/HYJSType.h"
#include "brivel/log/HYLogger.h"
#include "fuzz/fuzz_check.h"
#include "platform/foundation/json.h"

namespace {

bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// The text of a callback id in a script: "(null)" for no id, the id's own
// text when it is a plain name, otherwise a JSON literal (a number, a string,
// null, a collection), never anything that could end the call's argument.
void checkIdText(const rt::Id& raw, const std::string& text) {
  FUZZ_CHECK(text.find_first_of("\r\n") == std::string::npos && text.find("\xE2\x80\xA8") == std::string::npos &&
                 text.find("\xE2\x80\xA9") == std::string::npos,
             "a callback id text holds no line end");
  if (!raw) {
    FUZZ_CHECK(text == "(null)", "a missing id is (null)");
    return;
  }
  if (auto s = ns::as<ns::String>(raw); s && s->utf8() == text) {
    FUZZ_CHECK(!text.empty() && !(text[0] >= '0' && text[0] <= '9') &&
                   std::all_of(text.begin(), text.end(), isNameCharacter),
               "an id spliced as it stands is a plain name");
    return;
  }
  ns::JSON::ReadOptions fragments;
  fragments.allowFragments = true;
  rt::Id literal = ns::JSON::parse(text, fragments);
  FUZZ_CHECK(literal, "an id that is not a plain name is spliced as one JSON literal");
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
